<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES" sourcelanguage="en_US">
<context>
    <name>PhotoTable</name>
    <message>
        <source>Photo</source>
        <translation>Foto</translation>
    </message>
    <message>
        <source>Date now</source>
        <translation>Fecha actual</translation>
    </message>
    <message>
        <source>File created</source>
        <translation>Archivo creado</translation>
    </message>
    <message>
        <source>Date in name</source>
        <translation>Fecha en el nombre</translation>
    </message>
    <message>
        <source>New date</source>
        <translation>Fecha nueva</translation>
    </message>
    <message>
        <source>No photo date</source>
        <translation>Sin fecha de foto</translation>
    </message>
    <message>
        <source>Scanned %1</source>
        <translation>Escaneada %1</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Carpeta: %1</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Ninguna</translation>
    </message>
    <message>
        <source>Unchanged</source>
        <translation>Sin cambios</translation>
    </message>
    <message>
        <source>New date %1. %2</source>
        <translation>Fecha nueva %1. %2</translation>
    </message>
    <message>
        <source>This Photo</source>
        <translation>esta foto</translation>
    </message>
    <message>
        <source>These %1 Photos</source>
        <translation>estas %1 fotos</translation>
    </message>
    <message>
        <source>Apply %1 to %2</source>
        <translation>Aplicar %1 a %2</translation>
    </message>
    <message>
        <source>Clear Planned Change</source>
        <translation>Quitar el cambio previsto</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
    <message>
        <source>No photos here</source>
        <translation>No hay fotos aquí</translation>
    </message>
    <message>
        <source>This folder has no JPEG, HEIC, TIFF, PNG or RAW files at its top level. Open the folder that holds the scans.</source>
        <translation>Esta carpeta no tiene archivos JPEG, HEIC, TIFF, PNG ni RAW en su nivel superior. Abre la carpeta que contiene los escaneos.</translation>
    </message>
</context>
<context>
    <name>FixKind</name>
    <message>
        <source>One Date</source>
        <translation>Una fecha</translation>
    </message>
    <message>
        <source>Date Range</source>
        <translation>Intervalo de fechas</translation>
    </message>
    <message>
        <source>Shift</source>
        <translation>Desplazar</translation>
    </message>
    <message>
        <source>From Names</source>
        <translation>Desde los nombres</translation>
    </message>
    <message>
        <source>Approximate</source>
        <translation>Aproximada</translation>
    </message>
</context>
<context>
    <name>TimelineStrip</name>
    <message>
        <source>Timeline</source>
        <translation>Cronología</translation>
    </message>
</context>
</TS>
