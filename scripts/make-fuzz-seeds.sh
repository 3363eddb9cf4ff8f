#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets png_chunks, exif_block, sidecar,
# name_dates, undo_log and image_source into <folder>/<target>/.
#
#   scripts/make-fuzz-seeds.sh [folder, default build-fuzz/seeds]
#
# The pictures come from the sample generator (qmkit samples, 64x48, with a
# fixed scan date and zone so that every run writes the same bytes), are given
# more metadata with exiftool, and are joined by the small files of
# ../shared/corpus when that folder is there. Texts (names, XMP packets, undo
# logs) are written here. qmkit is taken from $QMKIT, else from build/ (built
# there when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

SEEDS_DIR="${1:-build-fuzz/seeds}"
CORPUS_DIR="${QM_CORPUS_DIR:-../shared/corpus}"
QMKIT="${QMKIT:-build/tools/qmkit/qmkit}"
if [ ! -x "$QMKIT" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target qmkit >/dev/null
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

seeds() { mkdir -p "$SEEDS_DIR/$1"; echo "$SEEDS_DIR/$1"; }

# Writes a file with one selector byte (decimal) in front of a file's bytes.
with_selector() {
  local byte="$1" from="$2" to="$3"
  { printf "\\$(printf '%03o' "$byte")"; cat "$from"; } >"$to"
}

# --- Pictures -----------------------------------------------------------------
"$QMKIT" samples "$work/samples" --size 64x48 --scanned "2024-03-02 09:58:10" --zone Europe/Berlin >/dev/null
pictures="$work/pictures"
mkdir -p "$pictures"
cp "$work/samples/Scan 0001.jpg" "$pictures/sample.jpg"
cp "$work/samples/Farm 1970s.tif" "$pictures/sample.tif"
cp "$work/samples/Grandparents' house.png" "$pictures/sample.png"
cp "$work/samples/Summer 1992 beach.heic" "$pictures/sample.heic"

# The same pictures with XMP, IPTC, captions and keywords, as photo tools leave them.
cp "$pictures/sample.jpg" "$pictures/tagged.jpg"
cp "$pictures/sample.tif" "$pictures/tagged.tif"
cp "$pictures/sample.png" "$pictures/tagged.png"
exiftool -q -overwrite_original -DateTimeOriginal="1987:06:14 10:00:00" -OffsetTimeOriginal="+02:00" \
  -XMP-dc:Subject="Lake cabin" -XMP-dc:Description="Summer 1987" -XMP-photoshop:DateCreated="1987-06-14" \
  -IPTC:Keywords="Lake cabin" -IPTC:Caption-Abstract="Summer 1987" -IPTC:DateCreated="1987:06:14" \
  "$pictures/tagged.jpg" "$pictures/tagged.tif"
exiftool -q -overwrite_original -XMP-dc:Subject="Lake cabin" -XMP-exif:DateTimeOriginal="1987:06:14 10:00:00" \
  -PNG:Description="Summer 1987" "$pictures/tagged.png"
# A compressed text chunk.
cp "$pictures/sample.png" "$pictures/compressed.png"
exiftool -q -q -overwrite_original -z -PNG:Comment="$(printf 'Christmas 1985, Box 3. %.0s' {1..12})" \
  "$pictures/compressed.png"

# A small linear DNG: the sample TIFF with the tags that make it a camera RAW.
cp "$pictures/sample.tif" "$pictures/sample.dng"
exiftool -q -overwrite_original -IFD0:DNGVersion="1 4 0 0" -IFD0:PhotometricInterpretation="Linear Raw" \
  -IFD0:UniqueCameraModel="Quillmere Seed" -IFD0:Make=Quillmere -IFD0:Model=Seed "$pictures/sample.dng"

# The small files of the shared corpus.
if [ -d "$CORPUS_DIR" ]; then
  find "$CORPUS_DIR" -maxdepth 1 -type f -size -32k -print0 | while IFS= read -r -d '' file; do
    cp "$file" "$pictures/corpus-$(basename "$file")"
  done
else
  echo "make-fuzz-seeds: no corpus at $CORPUS_DIR; seeding from the samples only" >&2
fi

# image_source: a selector byte in front of each picture: kind (0 jpg, 1 heic,
# 2 tif, 3 png, 4 dng) + 5 x action (0 image source, 1 photo reader,
# 2 metadata writer, 3 writer in place).
out="$(seeds image_source)"
for file in "$pictures"/*; do
  name="$(basename "$file")"
  case "${name##*.}" in
    jpg|JPG|jpeg) kind=0 ;;
    heic|HEIC) kind=1 ;;
    tif|tiff) kind=2 ;;
    png) kind=3 ;;
    *) kind=4 ;;
  esac
  for action in 0 1 2 3; do
    with_selector $((kind + 5 * action)) "$file" "$out/${name%.*}-$action-${name##*.}"
  done
done

# png_chunks: the PNG files as they are.
out="$(seeds png_chunks)"
for file in "$pictures"/*.png; do cp "$file" "$out/$(basename "$file" .png)"; done

# exif_block: the JPEG files as they are, and the EXIF block (TIFF structure)
# of every picture that has one.
out="$(seeds exif_block)"
for file in "$pictures"/*; do
  name="$(basename "$file")"
  case "${name##*.}" in
    jpg|JPG|jpeg) cp "$file" "$out/${name%.*}-jpg" ;;
  esac
  exiftool -q -q -b -EXIF "$file" >"$out/${name%.*}-${name##*.}-exif" 2>/dev/null || true
  if [ ! -s "$out/${name%.*}-${name##*.}-exif" ]; then rm -f "$out/${name%.*}-${name##*.}-exif"; fi
done

# --- XMP packets ----------------------------------------------------------------
out="$(seeds sidecar)"
exiftool -q -xmp -b "$pictures/tagged.jpg" >"$out/from-jpeg" || true
cat >"$out/attributes" <<'EOF'
<?xpacket begin="﻿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
   exif:DateTimeOriginal="2003-07-14T18:22:05+02:00"
   xmp:CreateDate="2003-07-14T18:22:05"/>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
EOF
cat >"$out/elements" <<'EOF'
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/">
   <exif:DateTimeOriginal>1987-06-14T10:00:00.25Z</exif:DateTimeOriginal>
   <photoshop:DateCreated>1987-06</photoshop:DateCreated>
   <dc:description><rdf:Alt><rdf:li xml:lang="x-default">Summer 1987</rdf:li>
     <rdf:li xml:lang="de-DE">Sommer 1987</rdf:li></rdf:Alt></dc:description>
   <dc:subject><rdf:Bag><rdf:li>Lake</rdf:li><rdf:li>Cabin</rdf:li></rdf:Bag></dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
EOF
cat >"$out/structs" <<'EOF'
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:my="http://example.com/ns/my/">
<exif:DateTimeOriginal rdf:parseType="Resource"><my:a>1</my:a></exif:DateTimeOriginal>
<my:list><rdf:Seq><rdf:li rdf:parseType="Resource"><my:b><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></my:b></rdf:li></rdf:Seq></my:list>
</rdf:Description></rdf:RDF></x:xmpmeta>
EOF

# --- Names ----------------------------------------------------------------------
out="$(seeds name_dates)"
i=0
while IFS= read -r name; do
  i=$((i + 1))
  printf '%s' "$name" >"$out/name-$i"
done <<'EOF'
IMG_20030714_182205.jpg
PXL_20210101_101010123.MP.jpg
1999-12-31 New Year's Eve.heic
March 3rd, 1986.png
3 March 1986
Christmas 1987.tif
Summer of '92
the '80s
1970s
May 1992 Lake cabin
Family 1985.jpg
IMG_1987.JPG
Scan 0001.tif
2003_07_14
14.07.2003 Geburtstag
Box 3
Weihnachten 1985
Spring '01.xmp
EOF

# --- Undo logs ------------------------------------------------------------------
out="$(seeds undo_log)"
cp -R "$work/samples" "$work/batch"
# A real log: the sample envelope written in place from its names; the dates
# that the clock and the file system give are fixed so that the seed stays the same.
"$QMKIT" write "$work/batch" --to inplace --zone Europe/Berlin --log "$work/log.json" --from-name >/dev/null 2>&1 || true
if [ -f "$work/log.json" ]; then
  sed -E -e 's/"(created|modified|restored)" : "[^"]*"/"\1" : "2024-03-02T10:15:42Z"/' \
    -e 's/"id" : "[^"]*"/"id" : "6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6"/' \
    -e "s#\"folderPath\" : \"[^\"]*\"#\"folderPath\" : \"\\\\/Volumes\\\\/Scans\\\\/Box 3\"#" \
    -e 's/"folderName" : "[^"]*"/"folderName" : "Box 3"/' "$work/log.json" >"$out/written-batch.json"
fi
cat >"$out/raw-restored.json" <<'EOF'
{
  "bookmark" : "L1ZvbHVtZXMvU2NhbnMvQm94IDM=",
  "created" : "2024-03-02T10:15:42Z",
  "entries" : [
    {
      "file" : "Scans\/DSC_0001.NEF",
      "kind" : "raw",
      "newDate" : "1987-06-14T10:00:00Z",
      "saved" : {
        "modified" : "2024-03-02T08:58:10Z",
        "sidecar" : "PHg6eG1wbWV0YSB4bWxuczp4PSJhZG9iZTpuczptZXRhLyIvPg==",
        "values" : {},
        "xmp" : {}
      }
    },
    {
      "file" : "Scan 002.png",
      "kind" : "png",
      "newDate" : "1987-06-14T10:00:05Z",
      "saved" : {
        "created" : "2024-03-02T08:58:10Z",
        "values" : {
          "iptcKeywords" : [ "Lake", "Cabin" ],
          "pngDescription" : [ "Summer 1987" ]
        },
        "xmp" : {
          "dc:description" : "Summer 1987",
          "exif:DateTimeOriginal" : "1987-06-14T12:00:00+02:00"
        }
      }
    }
  ],
  "folderName" : "Box 3",
  "folderPath" : "\/Volumes\/Scans\/Box 3",
  "id" : "6a1f0c2e-3b4d-4c5e-8f70-91a2b3c4d5e6",
  "restored" : "2024-03-05T20:00:00Z",
  "unknown" : [ 1, 2.5e300, null, { "x" : true } ],
  "zone" : "Europe\/Berlin"
}
EOF
printf '{"created":"2024-03-02T10:15:42Z","entries":[],"folderName":"","folderPath":"/","id":"6A1F0C2E-3B4D-4C5E-8F70-91A2B3C4D5E6","zone":"UTC","bookmark":null,"restored":null}' \
  >"$out/empty-nulls.json"

echo "seeds written to $SEEDS_DIR/{image_source,png_chunks,exif_block,sidecar,name_dates,undo_log}"
