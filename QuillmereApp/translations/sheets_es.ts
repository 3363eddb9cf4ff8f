<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>qm::views::ReportSheet</name>
    <message>
        <source>Report</source>
        <translation>Informe</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Listo</translation>
    </message>
    <message>
        <source>Not written</source>
        <translation>No escritas</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Mostrar en el gestor de archivos</translation>
    </message>
    <message>
        <source>Show Copies in File Manager</source>
        <translation>Mostrar las copias en el gestor de archivos</translation>
    </message>
    <message>
        <source>Open Photo Manager</source>
        <translation>Abrir el gestor de fotos</translation>
    </message>
    <message>
        <source>No photo manager is installed. Shotwell, digiKam, gThumb and darktable can import these photos.</source>
        <translation>No hay ningún gestor de fotos instalado. Shotwell, digiKam, gThumb y darktable pueden importar estas fotos.</translation>
    </message>
    <message numerus="yes">
        <source>Stopped after %n photos</source>
        <translation>
            <numerusform>Detenido tras %n foto</numerusform>
            <numerusform>Detenido tras %n fotos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n dated copies written</source>
        <translation>
            <numerusform>%n copia fechada escrita</numerusform>
            <numerusform>%n copias fechadas escritas</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photos dated in place</source>
        <translation>
            <numerusform>%n foto fechada en su sitio</numerusform>
            <numerusform>%n fotos fechadas en su sitio</numerusform>
        </translation>
    </message>
    <message>
        <source>Every picture was checked: the image data is byte-for-byte the original’s.</source>
        <translation>Se comprobó cada imagen: los datos de la imagen son idénticos byte a byte a los del original.</translation>
    </message>
    <message>
        <source>In “%1”. The originals weren’t changed.</source>
        <translation>En “%1”. Los originales no se modificaron.</translation>
    </message>
    <message>
        <source>Undo History can put this batch back.</source>
        <translation>El historial de deshacer puede devolver este lote a su estado.</translation>
    </message>
</context>
<context>
    <name>qm::views::HistorySheet</name>
    <message>
        <source>Undo History</source>
        <translation>Historial de deshacer</translation>
    </message>
    <message>
        <source>Each batch written to the originals keeps what its photos said before. Restore puts the dates, notes, keywords and file dates back; the pictures themselves were never changed.</source>
        <translation>Cada lote escrito en los originales guarda lo que decían antes sus fotos. Restaurar devuelve las fechas, notas, palabras clave y fechas de archivo; las imágenes en sí nunca se modificaron.</translation>
    </message>
    <message>
        <source>No in-place batches yet</source>
        <translation>Aún no hay lotes en los originales</translation>
    </message>
    <message>
        <source>Batches written to copies don’t need undoing: the originals are untouched.</source>
        <translation>Los lotes escritos en copias no necesitan deshacerse: los originales están intactos.</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Listo</translation>
    </message>
    <message>
        <source>%1 photo%2 · %3</source>
        <translation>%1 foto%2 · %3</translation>
    </message>
    <message>
        <source>Put back %1</source>
        <translation>Restaurado el %1</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Restaurar</translation>
    </message>
    <message>
        <source>Forget this batch (the photos keep their new dates)</source>
        <translation>Olvidar este lote (las fotos conservan sus nuevas fechas)</translation>
    </message>
    <message>
        <source>Forget %1</source>
        <translation>Olvidar %1</translation>
    </message>
</context>
<context>
    <name>qm::views::ImportGuide</name>
    <message>
        <source>Import into Your Photo Manager</source>
        <translation>Importar en tu gestor de fotos</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Step %1. %2</source>
        <translation>Paso %1. %2</translation>
    </message>
    <message>
        <source>Already imported the undated scans? Delete those from your photo manager first, or you’ll have two of each. %1 never opens or changes your photo library.</source>
        <translation>¿Ya importaste los escaneos sin fecha? Bórralos primero de tu gestor de fotos o tendrás dos de cada uno. %1 nunca abre ni modifica tu fototeca.</translation>
    </message>
    <message>
        <source>Open your photo manager and choose its Import command.</source>
        <translation>Abre tu gestor de fotos y elige su orden Importar.</translation>
    </message>
    <message>
        <source>Select the folder of dated photos and import all of them.</source>
        <translation>Selecciona la carpeta de fotos fechadas e impórtalas todas.</translation>
    </message>
    <message>
        <source>In its library, they sort by their new dates, in scan order. Approximate dates carry the keyword “Approximate date”, so you can find them with your photo manager’s search.</source>
        <translation>En su biblioteca se ordenan por sus nuevas fechas, en el orden de escaneo. Las fechas aproximadas llevan la palabra clave “Approximate date”, para que las encuentres con la búsqueda de tu gestor de fotos.</translation>
    </message>
</context>
<context>
    <name>qm::views::ImportGuideSheet</name>
    <message>
        <source>Import into Your Photo Manager</source>
        <translation>Importar en tu gestor de fotos</translation>
    </message>
    <message>
        <source>No photo manager is installed. Shotwell, digiKam, gThumb and darktable can import these photos.</source>
        <translation>No hay ningún gestor de fotos instalado. Shotwell, digiKam, gThumb y darktable pueden importar estas fotos.</translation>
    </message>
    <message>
        <source>Open Photo Manager</source>
        <translation>Abrir el gestor de fotos</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Listo</translation>
    </message>
</context>
</TS>
