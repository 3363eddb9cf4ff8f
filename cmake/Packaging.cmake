# The Debian package (`cpack -G DEB` in the build folder; scripts/package.sh
# runs it with the install prefix /usr): quillmere_<version>_<arch>.deb with
# the program, its RAW probe helper, translations, desktop entry, icons,
# AppStream entry, manual page and the documents Debian asks for. Its
# dependencies are computed from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillmere")
set(CPACK_PACKAGE_VENDOR "Larkspur Hill")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Larkspur Hill <support@larkspurhill.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put the right dates on scanned prints and old-camera photos")
# The long description; the summary above is its first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillmere reads a folder of JPEG, HEIC, TIFF, PNG and RAW files, guesses
dates from metadata, file names, folder names and free text such as
Summer 1992, plans new dates and writes them as metadata-only changes into
dated copies or into the originals, with a picture check, a read-back check,
XMP sidecars for RAW files and an undo log for every batch.")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://larkspurhill.com/quillmere/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SVG icon engine is loaded as a Qt plug-in, which no binary links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Folders owned by other packages keep their usual modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
include(CPack)
