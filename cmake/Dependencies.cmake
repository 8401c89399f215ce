# Every library the build uses, found once here; the folders link the targets by name. Versions are
# those of Debian 12 (Boost 1.81 exactly: its Asio and Beast are what the server was written against).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Cups REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS headers url stacktrace_backtrace)
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets PrintSupport)

pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf pangocairo)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET duktape)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET poppler-glib)
# FreeImage reads TIFF through the system libtiff, whose messages go to stderr unless handlers are set.
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
# Debian's libzip CMake package wants the zip tools installed; pkg-config needs only the library.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Files without a renderer of their own are typed by their content.
pkg_check_modules(LIBMAGIC REQUIRED IMPORTED_TARGET libmagic)

# FreeImage ships neither a CMake package nor a pkg-config file.
find_library(FREEIMAGE_LIBRARY freeimage REQUIRED)
find_path(FREEIMAGE_INCLUDE_DIR FreeImage.h REQUIRED)
add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
set_target_properties(FreeImage::FreeImage PROPERTIES IMPORTED_LOCATION ${FREEIMAGE_LIBRARY}
                                                      INTERFACE_INCLUDE_DIRECTORIES ${FREEIMAGE_INCLUDE_DIR})

# qpdf joins the PDF parts of a long text file drawn on several threads; its C interface is opened on first use.
find_path(QPDF_INCLUDE_DIR qpdf/qpdf-c.h REQUIRED)

# Cameras are read through libv4l2, which converts whatever the camera delivers into red-green-blue rows.
pkg_check_modules(LIBV4L2 REQUIRED IMPORTED_TARGET libv4l2)
# Scans are saved as JPEG with libjpeg.
find_package(JPEG REQUIRED)

# The picture, PDF, TIFF, PDF-joining, JPEG, camera, ZIP and content-typing libraries are opened by
# platform/imports/ on their first call (libcurl by core/CurlImports.cpp), so the agent links only their
# headers: an idle agent maps none of them nor what they bring.
# Test programs that use one of them themselves link its library target as before.
add_library(Kestrane::LazyHeaders INTERFACE IMPORTED)
set_target_properties(Kestrane::LazyHeaders PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "${FREEIMAGE_INCLUDE_DIR};${QPDF_INCLUDE_DIR};${POPPLER_INCLUDE_DIRS};${LIBTIFF_INCLUDE_DIRS};${LIBV4L2_INCLUDE_DIRS};${JPEG_INCLUDE_DIRS};${LIBZIP_INCLUDE_DIRS};${LIBMAGIC_INCLUDE_DIRS}")

# Only the Bluetooth headers are used (socket addresses); nothing of libbluetooth is linked.
find_path(BLUETOOTH_INCLUDE_DIR bluetooth/rfcomm.h REQUIRED)

# Only the SANE headers: libsane itself is opened at run time, so a machine without it still runs.
find_path(SANE_INCLUDE_DIR sane/sane.h REQUIRED)
add_library(Sane::Headers INTERFACE IMPORTED)
set_target_properties(Sane::Headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${SANE_INCLUDE_DIR})

if(KESTRANE_TESTS OR KESTRANE_BENCH)
  find_package(GTest REQUIRED)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
endif()
