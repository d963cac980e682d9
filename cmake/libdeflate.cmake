# libdeflate's decompressor, the layer inflater of every build, as the target
# oxlun_libdeflate. Natively it is Debian's libdeflate-dev. The Windows and
# WebAssembly builds compile the decompressor alone from Debian's libdeflate
# source package, fetched once through the machine's own apt archive, into a
# static library, so the DLLs stay one file each and import only system DLLs.
# The fuzz build compiles it too, so that libFuzzer sees its branches.
set(OXLUN_LIBDEFLATE_VERSION "1.14-1" CACHE STRING "Debian's libdeflate, natively and as the source package")

# Unpacks Debian's source package PACKAGE=VERSION into DIR/src, once.
function(oxlun_fetch_source package version dir)
  execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/fetch-source.sh ${dir} ${package} ${version}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "could not fetch Debian's ${package} source package ${version}")
  endif()
endfunction()

if(MINGW OR EMSCRIPTEN OR OXLUN_FUZZ)
  set(OXLUN_LIBDEFLATE_CACHE "${PROJECT_SOURCE_DIR}/build/libdeflate-src" CACHE PATH
      "Where the libdeflate source package is unpacked, kept between builds")
  oxlun_fetch_source(libdeflate ${OXLUN_LIBDEFLATE_VERSION} ${OXLUN_LIBDEFLATE_CACHE})
  set(src ${OXLUN_LIBDEFLATE_CACHE}/src)
  # The zlib-wrapped decompressor and what it calls; nothing of the compressor.
  add_library(oxlun_libdeflate STATIC
    ${src}/lib/deflate_decompress.c ${src}/lib/zlib_decompress.c ${src}/lib/adler32.c
    ${src}/lib/utils.c ${src}/lib/x86/cpu_features.c)
  target_include_directories(oxlun_libdeflate SYSTEM PUBLIC ${src})
  # Its sources build their entry points to realign the stack on 32-bit
  # Windows, as hosts call with 4-byte alignment; its inner code too.
  target_compile_options(oxlun_libdeflate PRIVATE -O2)
  set_target_properties(oxlun_libdeflate PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_options(oxlun_libdeflate PRIVATE -mincoming-stack-boundary=2)
  endif()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(OXLUN_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  add_library(oxlun_libdeflate INTERFACE)
  target_link_libraries(oxlun_libdeflate INTERFACE PkgConfig::OXLUN_LIBDEFLATE)
endif()
