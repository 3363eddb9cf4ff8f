<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>CoreText</name>
    <message>
        <source>Set date</source>
        <translation>Fecha fijada</translation>
    </message>
    <message>
        <source>No date in the file name</source>
        <translation>No hay fecha en el nombre del archivo</translation>
    </message>
    <message>
        <source>No date in the file or folder name</source>
        <translation>No hay fecha en el nombre del archivo ni en el de la carpeta</translation>
    </message>
    <message>
        <source>No date to shift</source>
        <translation>No hay fecha que desplazar</translation>
    </message>
    <message>
        <source>Not a JPEG, HEIC, TIFF, PNG or RAW photo</source>
        <translation>No es una foto JPEG, HEIC, TIFF, PNG ni RAW</translation>
    </message>
    <message>
        <source>This file couldn’t be read as a picture</source>
        <translation>Este archivo no se pudo leer como imagen</translation>
    </message>
    <message>
        <source>This RAW format can’t be read on this computer, so it’s left alone</source>
        <translation>Este formato RAW no se puede leer en este ordenador, así que se deja como está</translation>
    </message>
    <message>
        <source>This RAW file took too long to read, so it’s left alone</source>
        <translation>Este archivo RAW tardó demasiado en leerse, así que se deja como está</translation>
    </message>
    <message>
        <source>Range, %1 of %2</source>
        <translation>Intervalo, %1 de %2</translation>
    </message>
    <message>
        <source>From name: %1</source>
        <translation>Del nombre: %1</translation>
    </message>
    <message>
        <source>From folder: %1</source>
        <translation>De la carpeta: %1</translation>
    </message>
    <message>
        <source>About %1</source>
        <comment>an approximate date</comment>
        <translation>Hacia %1</translation>
    </message>
    <message>
        <source>Approximate date: %1</source>
        <translation>Fecha aproximada: %1</translation>
    </message>
    <message>
        <source>Shifted %1 from its photo date</source>
        <translation>Desplazada %1 desde su fecha de la foto</translation>
    </message>
    <message>
        <source>Shifted %1 from its scan date</source>
        <translation>Desplazada %1 desde su fecha de escaneo</translation>
    </message>
    <message>
        <source>Shifted %1 from its file date</source>
        <translation>Desplazada %1 desde su fecha del archivo</translation>
    </message>
    <message>
        <source>This photo is larger than %1 MB, so it’s left alone</source>
        <translation>Esta foto ocupa más de %1 MB, así que se deja como está</translation>
    </message>
    <message>
        <source>This RAW file’s XMP sidecar is larger than %1 MB, so it’s left alone</source>
        <translation>El XMP adjunto de este archivo RAW ocupa más de %1 MB, así que se deja como está</translation>
    </message>
</context>
</TS>
