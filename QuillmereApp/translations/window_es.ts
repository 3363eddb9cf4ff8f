<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>ContentView</name>
    <message>
        <source>Drop a folder of scans</source>
        <translation>Suelta una carpeta de escaneos</translation>
    </message>
    <message>
        <source>Fix the dates on scanned prints and old-camera photos before you import them into your photo manager, so a family archive sorts by when the pictures were taken, not when they were scanned. %1 writes dated copies; your originals stay as they are.</source>
        <translation>Corrige las fechas de copias escaneadas y de fotos de cámaras antiguas antes de importarlas en tu gestor de fotos, para que un archivo familiar se ordene por cuándo se tomaron las fotos, no por cuándo se escanearon. %1 escribe copias fechadas; tus originales quedan como están.</translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation>Abrir carpeta…</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Barra de herramientas</translation>
    </message>
    <message>
        <source>Open Folder</source>
        <translation>Abrir carpeta</translation>
    </message>
    <message>
        <source>Open a folder of photos (%1)</source>
        <translation>Abre una carpeta de fotos (%1)</translation>
    </message>
    <message>
        <source>Undo History</source>
        <translation>Historial de deshacer</translation>
    </message>
    <message>
        <source>Put an in-place batch back (%1)</source>
        <translation>Devuelve a su estado un lote escrito en los originales (%1)</translation>
    </message>
    <message>
        <source>Import into a Photo Manager</source>
        <translation>Importar en un gestor de fotos</translation>
    </message>
    <message>
        <source>How to bring the dated photos into your photo manager (%1)</source>
        <translation>Cómo llevar las fotos fechadas a tu gestor de fotos (%1)</translation>
    </message>
    <message>
        <source>Something went wrong</source>
        <translation>Algo salió mal</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Change %1 original photo?</source>
        <translation>¿Cambiar %1 foto original?</translation>
    </message>
    <message>
        <source>Change %1 original photos?</source>
        <translation>¿Cambiar %1 fotos originales?</translation>
    </message>
    <message>
        <source>The new dates are written into the files themselves. The picture isn’t touched, and %1 keeps an undo log so you can put this batch back from Undo History.</source>
        <translation>Las nuevas fechas se escriben en los propios archivos. La imagen no se toca y %1 guarda un registro para deshacer, así puedes devolver este lote a su estado desde el Historial de deshacer.</translation>
    </message>
    <message>
        <source>Change Originals</source>
        <translation>Cambiar originales</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>DropZone</name>
    <message>
        <source>JPEG, HEIC, TIFF and PNG are dated inside the file; RAW files get an .xmp sidecar.</source>
        <translation>JPEG, HEIC, TIFF y PNG se fechan dentro del archivo; los archivos RAW reciben un archivo .xmp adjunto.</translation>
    </message>
</context>
<context>
    <name>AppCommands</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>Open Folder…</source>
        <translation>Abrir carpeta…</translation>
    </message>
    <message>
        <source>Close Folder</source>
        <translation>Cerrar carpeta</translation>
    </message>
    <message>
        <source>Write Dates to Originals…</source>
        <translation>Escribir fechas en los originales…</translation>
    </message>
    <message>
        <source>Write Dated Copies</source>
        <translation>Escribir copias fechadas</translation>
    </message>
    <message>
        <source>Stop Writing</source>
        <translation>Detener escritura</translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation>Ajustes…</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>&amp;Dates</source>
        <translation>&amp;Fechas</translation>
    </message>
    <message>
        <source>Apply to Selected Photos</source>
        <translation>Aplicar a las fotos seleccionadas</translation>
    </message>
    <message>
        <source>Apply to All Photos</source>
        <translation>Aplicar a todas las fotos</translation>
    </message>
    <message>
        <source>Clear Planned Changes</source>
        <translation>Borrar cambios previstos</translation>
    </message>
    <message>
        <source>Undo History…</source>
        <translation>Historial de deshacer…</translation>
    </message>
    <message>
        <source>Importing into a Photo Manager…</source>
        <translation>Importar en un gestor de fotos…</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;yuda</translation>
    </message>
    <message>
        <source>Check for Updates…</source>
        <translation>Buscar actualizaciones…</translation>
    </message>
    <message>
        <source>More Apps…</source>
        <translation>Más aplicaciones…</translation>
    </message>
</context>
<context>
    <name>SettingsView</name>
    <message>
        <source>Settings</source>
        <translation>Ajustes</translation>
    </message>
    <message>
        <source>Time zone of the dates</source>
        <translation>Zona horaria de las fechas</translation>
    </message>
    <message>
        <source>Write the time zone into the photo (EXIF offset)</source>
        <translation>Escribir la zona horaria en la foto (desfase EXIF)</translation>
    </message>
    <message>
        <source>1 second apart</source>
        <translation>a 1 segundo</translation>
    </message>
    <message>
        <source>5 seconds apart</source>
        <translation>a 5 segundos</translation>
    </message>
    <message>
        <source>1 minute apart</source>
        <translation>a 1 minuto</translation>
    </message>
    <message>
        <source>Photos that share a date are</source>
        <translation>Las fotos con la misma fecha quedan</translation>
    </message>
    <message>
        <source>Also set file created and modified dates</source>
        <translation>Cambiar también las fechas del archivo</translation>
    </message>
    <message>
        <source>Dates are wall-clock times where the photos were taken. GPS, camera and every other detail in the photo are left as they are.</source>
        <translation>Las fechas son la hora local del lugar donde se tomaron las fotos. El GPS, la cámara y cualquier otro dato de la foto quedan como están.</translation>
    </message>
    <message>
        <source>General</source>
        <translation>General</translation>
    </message>
    <message>
        <source>Your photos never leave this computer. %1 reads the folders you open, and writes only the dated copies (or, if you choose, the originals) and the undo history in its own data folder.</source>
        <translation>Tus fotos nunca salen de este ordenador. %1 lee las carpetas que abres y solo escribe las copias fechadas (o, si lo eliges, los originales) y el historial de deshacer en su propia carpeta de datos.</translation>
    </message>
    <message>
        <source>It never opens or changes your photo manager’s library. It goes online only to look for updates, about once a day.</source>
        <translation>Nunca abre ni cambia la fototeca de tu gestor de fotos. Solo se conecta a internet para buscar actualizaciones, más o menos una vez al día.</translation>
    </message>
    <message>
        <source>Privacy</source>
        <translation>Privacidad</translation>
    </message>
</context>
<context>
    <name>FolderHeader</name>
    <message numerus="yes">
        <source>%n photos</source>
        <translation>
            <numerusform>%n foto</numerusform>
            <numerusform>%n fotos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n to change</source>
        <translation>
            <numerusform>%n por cambiar</numerusform>
            <numerusform>%n por cambiar</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n other files left out</source>
        <translation>
            <numerusform>%n archivo más omitido</numerusform>
            <numerusform>%n archivos más omitidos</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>AboutDialog</name>
    <message>
        <source>About %1</source>
        <translation>Acerca de %1</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>Puts the right dates on scanned prints and old-camera photos.</source>
        <translation>Pone la fecha correcta a fotos escaneadas y de cámaras antiguas.</translation>
    </message>
    <message>
        <source>Copyright © 2026 Larkspur Hill. All rights reserved.</source>
        <translation>Copyright © 2026 Larkspur Hill. Todos los derechos reservados.</translation>
    </message>
    <message>
        <source>%1 may be used and redistributed unchanged; any other use needs the written permission of Larkspur Hill.</source>
        <translation>%1 puede usarse y redistribuirse sin cambios; cualquier otro uso necesita el permiso por escrito de Larkspur Hill.</translation>
    </message>
</context>
</TS>
