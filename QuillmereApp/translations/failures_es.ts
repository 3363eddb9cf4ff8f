<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Failure</name>
    <message>
        <source>The date couldn’t be written.</source>
        <translation>No se pudo escribir la fecha.</translation>
    </message>
    <message>
        <source>The date couldn’t be written (%1).</source>
        <translation>No se pudo escribir la fecha (%1).</translation>
    </message>
    <message>
        <source>The photo couldn’t be read.</source>
        <translation>No se pudo leer la foto.</translation>
    </message>
    <message>
        <source>Quillmere can’t write this kind of file.</source>
        <translation>Quillmere no puede escribir este tipo de archivo.</translation>
    </message>
    <message>
        <source>Writing the date would have changed the picture, so the file was left alone.</source>
        <translation>Escribir la fecha habría cambiado la imagen, así que el archivo se dejó como estaba.</translation>
    </message>
    <message>
        <source>The new date didn’t read back from the written file, so it was left alone.</source>
        <translation>La nueva fecha no se leyó de vuelta en el archivo escrito, así que se dejó como estaba.</translation>
    </message>
    <message>
        <source>No sidecar could be made for this RAW file, so it was skipped.</source>
        <translation>No se pudo crear un archivo .xmp adjunto para este archivo RAW, así que se omitió.</translation>
    </message>
    <message>
        <source>The picture can’t be decoded, so the check that it stays the same can’t be made.</source>
        <translation>La imagen no se puede descodificar, así que no se puede comprobar que siga igual.</translation>
    </message>
    <message>
        <source>The EXIF block is damaged and can’t be changed safely.</source>
        <translation>El bloque EXIF está dañado y no se puede cambiar sin riesgo.</translation>
    </message>
    <message>
        <source>the file has other names (hard links), which would keep the old contents</source>
        <translation>el archivo tiene otros nombres (enlaces duros), que conservarían el contenido antiguo</translation>
    </message>
    <message>
        <source>the file was changed by another program while the date was being written</source>
        <translation>otro programa cambió el archivo mientras se escribía la fecha</translation>
    </message>
    <message>
        <source>its XMP metadata couldn’t be read</source>
        <translation>sus metadatos XMP no se pudieron leer</translation>
    </message>
    <message>
        <source>its picture is too large to be checked safely</source>
        <translation>su imagen es demasiado grande para comprobarla sin riesgo</translation>
    </message>
    <message>
        <source>the photo is larger than %1 MB</source>
        <translation>la foto ocupa más de %1 MB</translation>
    </message>
    <message>
        <source>its XMP sidecar is larger than %1 MB</source>
        <translation>su XMP adjunto ocupa más de %1 MB</translation>
    </message>
    <message>
        <source>the copy would leave less than %1 MB free on the disk of the copies folder</source>
        <translation>la copia dejaría menos de %1 MB libres en el disco de la carpeta de copias</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be opened: %2</source>
        <translation>No se pudo abrir el archivo “%1”: %2</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be saved in the folder “%2”: %3</source>
        <translation>No se pudo guardar el archivo “%1” en la carpeta “%2”: %3</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be copied to “%2”: %3</source>
        <translation>No se pudo copiar el archivo “%1” a “%2”: %3</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be replaced: %2</source>
        <translation>No se pudo reemplazar el archivo “%1”: %2</translation>
    </message>
    <message>
        <source>The dates of the file “%1” couldn’t be changed: %2</source>
        <translation>No se pudieron cambiar las fechas del archivo “%1”: %2</translation>
    </message>
    <message>
        <source>The file “%1” couldn’t be removed: %2</source>
        <translation>No se pudo eliminar el archivo “%1”: %2</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Permiso denegado</translation>
    </message>
    <message>
        <source>Operation not permitted</source>
        <translation>Operación no permitida</translation>
    </message>
    <message>
        <source>No such file or directory</source>
        <translation>No existe el archivo o la carpeta</translation>
    </message>
    <message>
        <source>No space left on device</source>
        <translation>No queda espacio en el dispositivo</translation>
    </message>
    <message>
        <source>Disk quota exceeded</source>
        <translation>Se ha superado la cuota de disco</translation>
    </message>
    <message>
        <source>Read-only file system</source>
        <translation>El sistema de archivos es de solo lectura</translation>
    </message>
    <message>
        <source>File exists</source>
        <translation>El archivo ya existe</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>Error de entrada/salida</translation>
    </message>
    <message>
        <source>File name too long</source>
        <translation>El nombre del archivo es demasiado largo</translation>
    </message>
    <message>
        <source>Not a directory</source>
        <translation>No es una carpeta</translation>
    </message>
    <message>
        <source>Is a directory</source>
        <translation>Es una carpeta</translation>
    </message>
    <message>
        <source>Too many levels of symbolic links</source>
        <translation>Demasiados niveles de enlaces simbólicos</translation>
    </message>
    <message>
        <source>Device or resource busy</source>
        <translation>El dispositivo o recurso está ocupado</translation>
    </message>
    <message>
        <source>File too large</source>
        <translation>El archivo es demasiado grande</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Hay demasiados archivos abiertos</translation>
    </message>
    <message>
        <source>Invalid cross-device link</source>
        <translation>Enlace entre dispositivos no válido</translation>
    </message>
    <message>
        <source>Invalid argument</source>
        <translation>Argumento no válido</translation>
    </message>
    <message>
        <source>The folder “%1” is a symbolic link, not a folder, so no copy was written.</source>
        <translation>La carpeta “%1” es un enlace simbólico, no una carpeta, así que no se escribió ninguna copia.</translation>
    </message>
    <message>
        <source>The undo log can’t record the name of the folder, which isn’t valid UTF-8, so no photo was changed.</source>
        <translation>El registro de deshacer no puede guardar el nombre de la carpeta, que no es UTF-8 válido, así que no se cambió ninguna foto.</translation>
    </message>
    <message>
        <source>the undo log can’t record its name, which isn’t valid UTF-8</source>
        <translation>el registro de deshacer no puede guardar su nombre, que no es UTF-8 válido</translation>
    </message>
    <message>
        <source>the undo log would grow beyond %1 MB</source>
        <translation>el registro de deshacer superaría los %1 MB</translation>
    </message>
    <message>
        <source>the undo log couldn’t be saved: %1</source>
        <translation>no se pudo guardar el registro de deshacer: %1</translation>
    </message>
    <message>
        <source>it shares the sidecar “%1” with “%2”, which this batch writes first</source>
        <translation>comparte el XMP adjunto “%1” con “%2”, que este lote escribe antes</translation>
    </message>
    <message>
        <source>The file “%1” doesn’t lie inside the folder “%2”, so it was left alone.</source>
        <translation>El archivo “%1” no está dentro de la carpeta “%2”, así que se dejó como estaba.</translation>
    </message>
    <message>
        <source>The file “%1” is reached through a symbolic link, so it was left alone.</source>
        <translation>Al archivo “%1” se llega por un enlace simbólico, así que se dejó como estaba.</translation>
    </message>
    <message>
        <source>The undo log names “%1” as a %2 photo, but the file isn’t a photo, so it was left alone.</source>
        <translation>El registro de deshacer nombra “%1” como foto %2, pero el archivo no es una foto, así que se dejó como estaba.</translation>
    </message>
    <message>
        <source>The undo log names “%1” as a %2 photo, but the file is a %3 photo, so it was left alone.</source>
        <translation>El registro de deshacer nombra “%1” como foto %2, pero el archivo es una foto %3, así que se dejó como estaba.</translation>
    </message>
    <message>
        <source>Left as another program changed it: %1</source>
        <translation>Se dejó como lo cambió otro programa: %1</translation>
    </message>
</context>
</TS>
