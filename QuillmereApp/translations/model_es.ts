<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>AppModel</name>
    <message>
        <source>No file manager could be opened to show them. They are in “%1”.</source>
        <translation>No se pudo abrir ningún gestor de archivos para mostrarlos. Están en “%1”.</translation>
    </message>
    <message>
        <source>Drop the folder that holds the photos, not a single photo. %1 works on a whole roll or envelope at a time.</source>
        <translation>Suelta la carpeta que contiene las fotos, no una sola foto. %1 trabaja con un carrete o un sobre entero cada vez.</translation>
    </message>
    <message>
        <source>%1 can’t read the folder “%2”. Check that you may open it, then try again.</source>
        <translation>%1 no puede leer la carpeta “%2”. Comprueba que puedes abrirla y vuelve a intentarlo.</translation>
    </message>
    <message>
        <source>The undo log couldn’t be saved (%1).</source>
        <translation>No se pudo guardar el registro de deshacer (%1).</translation>
    </message>
    <message>
        <source>Choose the folder “%1” to put its %2 photos back.</source>
        <translation>Elige la carpeta “%1” para devolver sus %2 fotos a su estado.</translation>
    </message>
    <message>
        <source>Put back %1; %2 couldn’t be: </source>
        <translation>Devueltas %1; %2 no se pudieron devolver: </translation>
    </message>
    <message>
        <source>Put back %1 photo in “%2” as they were.</source>
        <translation>Se devolvió %1 foto de “%2” a su estado anterior.</translation>
    </message>
    <message>
        <source>Put back %1 photos in “%2” as they were.</source>
        <translation>Se devolvieron %1 fotos de “%2” a su estado anterior.</translation>
    </message>
    <message>
        <source>Kept what another program changed since: </source>
        <translation>Se mantuvo lo que otro programa cambió después: </translation>
    </message>
    <message>
        <source>; and %1 more</source>
        <translation>; y %1 más</translation>
    </message>
</context>
</TS>
