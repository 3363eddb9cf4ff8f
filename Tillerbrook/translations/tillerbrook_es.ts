<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Tillerbrook</name>
    <message>
        <source>%1 %2 is available</source>
        <translation>%1 %2 está disponible</translation>
    </message>
    <message>
        <source>%1 %2 is available. The update bar is at the top of the window.</source>
        <translation>%1 %2 está disponible. La barra de actualización está en la parte superior de la ventana.</translation>
    </message>
    <message>
        <source>%1 can look for a new version about once a day. You can also check at any time with Help ▸ Check for Updates…</source>
        <translation>%1 puede buscar una versión nueva una vez al día. También puedes buscarla cuando quieras con Ayuda ▸ Buscar actualizaciones…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Check Automatically</source>
        <translation>Buscar automáticamente</translation>
    </message>
    <message>
        <source>Check for updates automatically?</source>
        <translation>¿Buscar actualizaciones automáticamente?</translation>
    </message>
    <message>
        <source>Checking for updates…</source>
        <translation>Buscando actualizaciones…</translation>
    </message>
    <message>
        <source>Checking the update…</source>
        <translation>Comprobando la actualización…</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Don’t Check</source>
        <translation>No buscar</translation>
    </message>
    <message>
        <source>Downloading the update…</source>
        <translation>Descargando la actualización…</translation>
    </message>
    <message>
        <source>Downloads the update, then restarts %1.</source>
        <translation>Descarga la actualización y después reinicia %1.</translation>
    </message>
    <message>
        <source>Hides this until the next check.</source>
        <translation>Oculta esto hasta la próxima comprobación.</translation>
    </message>
    <message>
        <source>Install Update</source>
        <translation>Instalar actualización</translation>
    </message>
    <message>
        <source>Install and Restart</source>
        <translation>Instalar y reiniciar</translation>
    </message>
    <message>
        <source>Install</source>
        <translation>Instalar</translation>
    </message>
    <message>
        <source>Its signature has been checked. %1 restarts to finish.</source>
        <translation>Su firma se ha comprobado. %1 se reinicia para terminar.</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Más tarde</translation>
    </message>
    <message>
        <source>Open Release Notes</source>
        <translation>Abrir notas de la versión</translation>
    </message>
    <message>
        <source>Remind Me Later</source>
        <translation>Recordármelo más tarde</translation>
    </message>
    <message>
        <source>Restart to Update</source>
        <translation>Reiniciar para actualizar</translation>
    </message>
    <message>
        <source>Shows what changed in version %1.</source>
        <translation>Muestra qué cambió en la versión %1.</translation>
    </message>
    <message>
        <source>Skip This Version</source>
        <translation>Omitir esta versión</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>Actualización de software</translation>
    </message>
    <message>
        <source>The update couldn’t be installed and was deleted. This copy of %1 is unchanged.</source>
        <translation>La actualización no se pudo instalar y se ha eliminado. Esta copia de %1 no ha cambiado.</translation>
    </message>
    <message>
        <source>The update couldn’t be downloaded safely and was deleted.</source>
        <translation>La actualización no se pudo descargar de forma segura y se ha eliminado.</translation>
    </message>
    <message>
        <source>The update information couldn’t be read. Try again later.</source>
        <translation>No se pudo leer la información de actualizaciones. Inténtalo de nuevo más tarde.</translation>
    </message>
    <message>
        <source>The update is downloaded and checked.</source>
        <translation>La actualización está descargada y comprobada.</translation>
    </message>
    <message>
        <source>The update is ready to install.</source>
        <translation>La actualización está lista para instalarse.</translation>
    </message>
    <message>
        <source>This copy of %1 can’t be replaced from here. The new version is in %2, shown in the file manager; install it the way you installed %1, for example with your package manager.</source>
        <translation>Esta copia de %1 no se puede sustituir desde aquí. La nueva versión está en %2, que se muestra en el gestor de archivos; instálala como instalaste %1, por ejemplo con tu gestor de paquetes.</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Actualización disponible</translation>
    </message>
    <message>
        <source>Update failed</source>
        <translation>La actualización falló</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Versión %1</translation>
    </message>
    <message>
        <source>What’s New in %1 %2</source>
        <translation>Novedades de %1 %2</translation>
    </message>
    <message>
        <source>What’s New</source>
        <translation>Novedades</translation>
    </message>
    <message>
        <source>Won’t offer version %1 again. Later versions still show here.</source>
        <translation>No volverá a ofrecer la versión %1. Las versiones posteriores seguirán apareciendo aquí.</translation>
    </message>
    <message>
        <source>You have version %1.</source>
        <translation>Tienes la versión %1.</translation>
    </message>
    <message>
        <source>You’re up to date</source>
        <translation>Estás al día</translation>
    </message>
    <message>
        <source>You’re up to date.</source>
        <translation>Estás al día.</translation>
    </message>
</context>
</TS>
