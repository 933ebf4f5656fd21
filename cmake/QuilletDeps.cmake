# Debian packages found once for the whole tree (scripts/install-deps.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets DBus)
find_package(Boost REQUIRED COMPONENTS regex program_options serialization)
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SDL2 REQUIRED)
find_package(Iconv)
# The program's heap (platform/memory.h), not in sanitizer and fuzz builds: their own allocator
# checks every block.
if(NOT QUILLET_SANITIZE AND NOT QUILLET_FUZZ)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
endif()

# quillet_use_program_heap(<target>)
#
# Links the program's heap into an executable, with its settings: kept although the executable
# calls none of it by name, and linked before the C library, its malloc is the one every library
# of the process calls.
function(quillet_use_program_heap target)
  if(TARGET PkgConfig::JEMALLOC)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/app/program_heap.cpp)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" PkgConfig::JEMALLOC
                                            "-Wl,--pop-state")
  endif()
endfunction()

pkg_check_modules(FLACPP REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile vorbis)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(SPEEX REQUIRED IMPORTED_TARGET speex)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(WAVPACK REQUIRED IMPORTED_TARGET wavpack)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)

# Libraries Debian ships without pkg-config files.
find_library(MPCDEC_LIBRARY NAMES mpcdec REQUIRED)
find_path(MPCDEC_INCLUDE_DIR NAMES mpc/mpcdec.h REQUIRED)
add_library(quillet_ext_mpcdec INTERFACE)
target_link_libraries(quillet_ext_mpcdec INTERFACE ${MPCDEC_LIBRARY})
target_include_directories(quillet_ext_mpcdec SYSTEM INTERFACE ${MPCDEC_INCLUDE_DIR})
add_library(ext::mpcdec ALIAS quillet_ext_mpcdec)

set(CMAKE_AUTOMOC OFF)
