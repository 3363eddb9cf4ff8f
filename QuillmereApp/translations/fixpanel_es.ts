<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>FixPanel</name>
    <message>
        <source>Set dates</source>
        <translation>Fijar fechas</translation>
    </message>
    <message>
        <source>Fix</source>
        <translation>Arreglar</translation>
    </message>
    <message>
        <source>Apply to %1 Selected</source>
        <translation>Aplicar a %1 seleccionadas</translation>
    </message>
    <message>
        <source>Apply to All %1</source>
        <translation>Aplicar a las %1</translation>
    </message>
    <message>
        <source>Select photos in the list to date one roll or envelope at a time.</source>
        <translation>Selecciona fotos en la lista para fechar un carrete o un sobre cada vez.</translation>
    </message>
    <message>
        <source>Shift-click or Ctrl-click to change the selection.</source>
        <translation>Haz clic con Mayúsculas o con Ctrl para cambiar la selección.</translation>
    </message>
    <message>
        <source>Adds these dates to the preview; nothing is written yet (%1)</source>
        <translation>Añade estas fechas a la vista previa; todavía no se escribe nada (%1)</translation>
    </message>
    <message>
        <source>One date for a roll or envelope. Each photo after the first is a few seconds later, so your photo manager keeps them in scan order.</source>
        <translation>Una fecha para un carrete o un sobre. Cada foto después de la primera va unos segundos más tarde, para que tu gestor de fotos las mantenga en el orden de escaneo.</translation>
    </message>
    <message>
        <source>The first photo gets the start date, the last the end date, and the rest are spread evenly between them in file order.</source>
        <translation>La primera foto recibe la fecha de inicio, la última la fecha final, y las demás se reparten por igual entre ellas en el orden de los archivos.</translation>
    </message>
    <message>
        <source>Moves each photo’s current date by the same amount, for a camera whose clock was set wrong.</source>
        <translation>Mueve la fecha actual de cada foto en la misma cantidad, para una cámara con el reloj mal puesto.</translation>
    </message>
    <message>
        <source>Uses the date in each file name (1987-06-14, IMG_19870614, June 1987, Summer 1992), or the folder’s name.</source>
        <translation>Usa la fecha de cada nombre de archivo (1987-06-14, IMG_19870614, June 1987, Summer 1992) o el nombre de la carpeta.</translation>
    </message>
    <message>
        <source>For “1980s” or “Summer 1992”: the middle of that time, with a note saying the date is approximate.</source>
        <translation>Para “años 80” o “verano 1992”: el punto medio de ese periodo, con una nota que dice que la fecha es aproximada.</translation>
    </message>
</context>
<context>
    <name>StepNote</name>
    <message>
        <source>Photos that share a date are %1 seconds apart, in file order.</source>
        <translation>Las fotos que comparten fecha quedan a %1 segundos de distancia, en el orden de los archivos.</translation>
    </message>
</context>
<context>
    <name>ExactControls</name>
    <message>
        <source>Date</source>
        <translation>Fecha</translation>
    </message>
</context>
<context>
    <name>RangeControls</name>
    <message>
        <source>First photo</source>
        <translation>Primera foto</translation>
    </message>
    <message>
        <source>Last photo</source>
        <translation>Última foto</translation>
    </message>
    <message>
        <source>%1 photos, about %2 apart, in file order.</source>
        <translation>%1 fotos, separadas aproximadamente %2, en el orden de los archivos.</translation>
    </message>
    <message>
        <source>%1 day</source>
        <translation>%1 día</translation>
    </message>
    <message>
        <source>%1 days</source>
        <translation>%1 días</translation>
    </message>
    <message>
        <source>%1 hour</source>
        <translation>%1 hora</translation>
    </message>
    <message>
        <source>%1 hours</source>
        <translation>%1 horas</translation>
    </message>
    <message>
        <source>%1 minute</source>
        <translation>%1 minuto</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 minutos</translation>
    </message>
    <message>
        <source>%1 second</source>
        <translation>%1 segundo</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 segundos</translation>
    </message>
    <message>
        <source>, </source>
        <translation> y </translation>
    </message>
</context>
<context>
    <name>ShiftControls</name>
    <message>
        <source>Direction</source>
        <translation>Sentido</translation>
    </message>
    <message>
        <source>Later</source>
        <translation>Después</translation>
    </message>
    <message>
        <source>Earlier</source>
        <translation>Antes</translation>
    </message>
    <message>
        <source>Or work it out from one photo you know the date of:</source>
        <translation>O calcúlalo a partir de una foto cuya fecha conozcas:</translation>
    </message>
    <message>
        <source>“%1” says %2</source>
        <translation>“%1” dice %2</translation>
    </message>
    <message>
        <source>It was really</source>
        <translation>En realidad fue</translation>
    </message>
    <message>
        <source>Use This Difference</source>
        <translation>Usar esta diferencia</translation>
    </message>
    <message>
        <source>Years</source>
        <translation>Años</translation>
    </message>
    <message>
        <source>Days</source>
        <translation>Días</translation>
    </message>
    <message>
        <source>Hours</source>
        <translation>Horas</translation>
    </message>
    <message>
        <source>Minutes</source>
        <translation>Minutos</translation>
    </message>
    <message>
        <source>Seconds</source>
        <translation>Segundos</translation>
    </message>
    <message numerus="yes">
        <source>%n years</source>
        <translation>
            <numerusform>%n año</numerusform>
            <numerusform>%n años</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n days</source>
        <translation>
            <numerusform>%n día</numerusform>
            <numerusform>%n días</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n hours</source>
        <translation>
            <numerusform>%n hora</numerusform>
            <numerusform>%n horas</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n minutes</source>
        <translation>
            <numerusform>%n minuto</numerusform>
            <numerusform>%n minutos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n seconds</source>
        <translation>
            <numerusform>%n segundo</numerusform>
            <numerusform>%n segundos</numerusform>
        </translation>
    </message>
    <message>
        <source>No change</source>
        <translation>Sin cambio</translation>
    </message>
</context>
<context>
    <name>NameControls</name>
    <message>
        <source>%1 of %2 names have a date.</source>
        <translation>%1 de %2 nombres tienen fecha.</translation>
    </message>
    <message>
        <source>Use the folder’s name when a file’s name has none</source>
        <translation>Usar el nombre de la carpeta cuando el del archivo no tenga fecha</translation>
    </message>
    <message>
        <source>Folder: %1</source>
        <translation>Carpeta: %1</translation>
    </message>
    <message>
        <source>Approximate names (June 1987, Summer 1992) get the middle of that time and a note.</source>
        <translation>Los nombres aproximados (June 1987, Summer 1992) reciben el punto medio de ese periodo y una nota.</translation>
    </message>
</context>
<context>
    <name>ApproximateControls</name>
    <message>
        <source>1980s, Summer 1992, June 1987, 1975</source>
        <translation>años 80, verano 1992, junio 1987, 1975</translation>
    </message>
    <message>
        <source>Approximate date</source>
        <translation>Fecha aproximada</translation>
    </message>
    <message>
        <source>Note written into the description and keywords: “%1”</source>
        <translation>Nota escrita en la descripción y las palabras clave: “%1”</translation>
    </message>
    <message>
        <source>An exact day: no note needed.</source>
        <translation>Un día exacto: no hace falta nota.</translation>
    </message>
    <message>
        <source>Try a decade (1980s), a season and year (Summer 1992), a month and year, or a year.</source>
        <translation>Prueba con una década (años 80), una estación y un año (verano 1992), un mes y un año, o un año.</translation>
    </message>
</context>
<context>
    <name>WriteSection</name>
    <message>
        <source>Write</source>
        <translation>Escribir</translation>
    </message>
    <message>
        <source>Write to copies</source>
        <translation>Escribir en copias</translation>
    </message>
    <message>
        <source>Change the originals</source>
        <translation>Cambiar los originales</translation>
    </message>
    <message>
        <source>Choose…</source>
        <translation>Elegir…</translation>
    </message>
    <message>
        <source>An undo log keeps what each photo said, so the batch can be put back.</source>
        <translation>Un registro de deshacer guarda lo que decía cada foto, para poder devolver el lote a su estado.</translation>
    </message>
    <message>
        <source>Also set file created and modified dates</source>
        <translation>Cambiar también las fechas del archivo</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>Writing %1 of %2…</source>
        <translation>Escribiendo %1 de %2…</translation>
    </message>
    <message>
        <source>Nothing to Write Yet</source>
        <translation>Aún no hay nada que escribir</translation>
    </message>
    <message numerus="yes">
        <source>Write %n Originals…</source>
        <translation>
            <numerusform>Escribir %n original…</numerusform>
            <numerusform>Escribir %n originales…</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Write %n Dated Copies</source>
        <translation>
            <numerusform>Escribir %n copia fechada</numerusform>
            <numerusform>Escribir %n copias fechadas</numerusform>
        </translation>
    </message>
</context>
</TS>
