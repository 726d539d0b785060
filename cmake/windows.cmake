# The Windows cross build (toolchain cmake/mingw-w64-x86_64.cmake): the libraries the engine
# links, found where scripts/build-win-deps installed them (CMAKE_PREFIX_PATH), under the
# target names the native build gets from pkg-config, so src/ links the same names on both.
# The content generators do not run here: the show's data comes from the native build.

# M_PI and friends, which mingw's math.h keeps behind this in strict ISO mode (glibc's does not).
add_compile_definitions(_USE_MATH_DEFINES)

# Static archives only (the platform files put .dll.a import libraries first again after the
# toolchain file): an import library would make the .exe need that library's DLL.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Threads REQUIRED)
find_package(Ogg CONFIG REQUIRED)
find_package(Vorbis CONFIG REQUIRED)
find_package(SDL2 CONFIG REQUIRED)

add_library(PkgConfig::VORBIS INTERFACE IMPORTED)
target_link_libraries(PkgConfig::VORBIS INTERFACE
  Vorbis::vorbisfile Vorbis::vorbisenc Vorbis::vorbis Ogg::ogg)
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SDL2 INTERFACE SDL2::SDL2-static)

# GoogleTest from the sources Debian's googletest package installs.
set(ZORA6_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the tests with")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE) # Win32 threads inside GoogleTest
add_subdirectory(${ZORA6_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL) # GTest::gtest, ...

# The native build whose zora6.cfl and zora6.ogg the Windows programs and tests use.
set(ZORA6_NATIVE_BUILD ${CMAKE_SOURCE_DIR}/build CACHE PATH "The native build that made the show's data")

# Every Windows program runs under Wine, in a prefix of this build tree's own.
set(ZORA6_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "Wine prefix for running the Windows programs")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The show's data, from the native build, beside the Windows programs.
set(ZORA6_WINDOWS_DATA "")
foreach(name zora6.cfl zora6.ogg)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${ZORA6_NATIVE_BUILD}/${name} ${CMAKE_BINARY_DIR}/${name}
    DEPENDS ${ZORA6_NATIVE_BUILD}/${name}
    COMMENT "Taking ${name} from the native build")
  list(APPEND ZORA6_WINDOWS_DATA ${CMAKE_BINARY_DIR}/${name})
endforeach()
add_custom_target(assets ALL DEPENDS ${ZORA6_WINDOWS_DATA})

# zora6-win64.zip: the three programs, the data and a short README (CR LF, as Notepad
# before Windows 10 1809 needs it) in one folder "zora6".
set(ZORA6_ZIP ${CMAKE_BINARY_DIR}/zora6-win64.zip)
set(stage ${CMAKE_BINARY_DIR}/zip-stage)
add_custom_command(OUTPUT ${ZORA6_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${ZORA6_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/zora6
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zora6> $<TARGET_FILE:zora6-frames>
          $<TARGET_FILE:zora6-cfl> ${ZORA6_WINDOWS_DATA} ${stage}/zora6
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/packaging/windows/README.txt
          -DOUT=${stage}/zora6/README.txt -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir ${stage} zip -q -X -r ${ZORA6_ZIP} zora6
  DEPENDS zora6 zora6-frames zora6-cfl ${ZORA6_WINDOWS_DATA}
          ${CMAKE_SOURCE_DIR}/packaging/windows/README.txt ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
  COMMENT "Packing zora6-win64.zip")
add_custom_target(windows-zip ALL DEPENDS ${ZORA6_ZIP})

# Each program's icon (drawn by the native build's zora6-gen-icon), manifest and version
# resource, compiled with windres; added once the programs' targets exist.
enable_language(RC)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zora6.ico
  COMMAND ${CMAKE_COMMAND} -E copy ${ZORA6_NATIVE_BUILD}/zora6.ico ${CMAKE_BINARY_DIR}/zora6.ico
  DEPENDS ${ZORA6_NATIVE_BUILD}/zora6.ico
  COMMENT "Taking zora6.ico from the native build")
add_custom_target(windows-icon DEPENDS ${CMAKE_BINARY_DIR}/zora6.ico)
set(ZORA6_VERSION_DOTS ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0)
set(ZORA6_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0)
function(zora6_windows_resources)
  set(ZORA6_ICON ${CMAKE_BINARY_DIR}/zora6.ico)
  foreach(entry "zora6|zora6, a real-time invitation for the console"
                "zora6-frames|zora6-frames, the show's frames as images and cell dumps"
                "zora6-cfl|zora6-cfl, lists, extracts and packs .cfl archives")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 ZORA6_PROGRAM)
    list(GET entry 1 ZORA6_DESCRIPTION)
    if(NOT TARGET ${ZORA6_PROGRAM})
      continue()
    endif()
    set(ZORA6_MANIFEST ${CMAKE_BINARY_DIR}/resources/${ZORA6_PROGRAM}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest.in ${ZORA6_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in
      ${CMAKE_BINARY_DIR}/resources/${ZORA6_PROGRAM}.rc @ONLY)
    target_sources(${ZORA6_PROGRAM} PRIVATE ${CMAKE_BINARY_DIR}/resources/${ZORA6_PROGRAM}.rc)
    set_source_files_properties(${CMAKE_BINARY_DIR}/resources/${ZORA6_PROGRAM}.rc PROPERTIES
      OBJECT_DEPENDS "${ZORA6_ICON};${ZORA6_MANIFEST}")
    add_dependencies(${ZORA6_PROGRAM} windows-icon)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zora6_windows_resources)
