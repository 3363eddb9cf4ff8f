<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>FileDialogChooser</name>
    <message>
        <source>Open Folder</source>
        <translation>Abrir carpeta</translation>
    </message>
    <message>
        <source>Choose Folder</source>
        <translation>Elegir carpeta</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Elegir</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>Choose a folder of scanned or old-camera photos. Quillmere writes dated copies unless you choose otherwise.</source>
        <translation>Elige una carpeta de fotos escaneadas o de cámaras antiguas. Quillmere escribe copias fechadas salvo que elijas otra cosa.</translation>
    </message>
    <message>
        <source>Choose where the dated copies go. Files already there are never replaced.</source>
        <translation>Elige dónde van las copias fechadas. Los archivos que ya estén allí nunca se reemplazan.</translation>
    </message>
</context>
</TS>
