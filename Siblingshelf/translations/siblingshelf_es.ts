<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Siblingshelf</name>
    <message>
        <source>More Apps</source>
        <translation>Más aplicaciones</translation>
    </message>
    <message>
        <source>More Apps…</source>
        <translation>Más aplicaciones…</translation>
    </message>
    <message>
        <source>%1 is made by Larkspurhill, who also make other small apps.</source>
        <translation>%1 está hecha por Larkspurhill, que también hace otras pequeñas aplicaciones.</translation>
    </message>
    <message>
        <source>Flathub apps open on Flathub; the others open on larkspurhill.com.</source>
        <translation>Las aplicaciones de Flathub se abren en Flathub; las demás, en larkspurhill.com.</translation>
    </message>
    <message>
        <source>Each one opens on Flathub.</source>
        <translation>Cada una se abre en Flathub.</translation>
    </message>
    <message>
        <source>Opens %1 on Flathub</source>
        <translation>Abre %1 en Flathub</translation>
    </message>
    <message>
        <source>Opens %1 on larkspurhill.com</source>
        <translation>Abre %1 en larkspurhill.com</translation>
    </message>
    <message>
        <source>Opens %1 in your browser</source>
        <translation>Abre %1 en tu navegador</translation>
    </message>
    <message>
        <source>See all apps on larkspurhill.com</source>
        <translation>Ver todas las aplicaciones en larkspurhill.com</translation>
    </message>
</context>
</TS>
