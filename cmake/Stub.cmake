# The stub, sfxstub.exe: a GUI program of plain C-style code over Win32 and
# msvcrt, built small: -Os, no C++ runtime, exceptions or RTTI, unused
# sections dropped. Its sources live in shell/, package/ and handoff/, its
# resources in resources/.

# No -fdata-sections: mingw's GCC then puts every zero-filled global in a
# .data$ section of its own, stored in the file, rather than in .bss (the
# 8 KB copy block and the reader's buffers would take 16 KB of the image).
set(SFX_STUB_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -ffunction-sections)

# The stub's sources, in the order of their paths (the order in which they
# are linked, which places the code in the image).
set(SFX_STUB_SOURCES
  handoff/Launch.cpp
  handoff/Password.cpp

  package/Archive.cpp
  package/Descriptor.cpp
  package/Extract.cpp
  package/OwnFile.cpp
  package/Paths.cpp
  package/Remove.cpp
  package/Segment.cpp
  package/WorkDir.cpp

  shell/Entry.cpp
  shell/Main.cpp
  shell/Messages.cpp
  shell/Options.cpp
  shell/Progress.cpp
  shell/Window.cpp
)
list(TRANSFORM SFX_STUB_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# Everything but the resources, so that the stub-side tests link the same code.
add_library(sfxstub_core STATIC ${SFX_STUB_SOURCES})
target_include_directories(sfxstub_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(sfxstub_core PRIVATE ${SFX_STUB_COMPILE_OPTIONS})
set(SFX_STUB_SYSTEM_LIBRARIES user32 gdi32 kernel32 advapi32)
target_link_libraries(sfxstub_core PUBLIC sfxformat ${SFX_STUB_SYSTEM_LIBRARIES})

# windres reads the icons and the manifest that sfxstub.rc names; the
# dependency scan follows only its #include lines.
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/sfxstub.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/resources/icon99.ico;${CMAKE_SOURCE_DIR}/resources/icon103.ico;${CMAKE_SOURCE_DIR}/resources/sfxstub.manifest")
add_executable(sfxstub WIN32 ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc)
target_link_libraries(sfxstub PRIVATE sfxstub_core)
# WinMain lives in the core library with the globals it owns; pull it in.
# The entry point is the stub's own (shell/Entry.cpp): no mingw start-up
# code. --disable-auto-import makes a data import that would need that
# code's fixing up a link error.
target_link_options(sfxstub PRIVATE -s -Wl,--gc-sections -Wl,-u,_WinMain@16
  -nostartfiles -Wl,-e,_StubEntry -Wl,-u,_StubEntry -Wl,--disable-auto-import)
# Only zlib's inflate side, built small (see the root CMakeLists.txt).
set_target_properties(sfxstub PROPERTIES OUTPUT_NAME sfxstub SFX_INFLATE_ONLY ON)

# Stub-side unit tests, run under Wine. They carry the stub's resources, so
# that string and descriptor loads work, and link zlib's inflate side as the
# stub does.
foreach(folder shell package handoff)
  sfx_add_unit_tests(${folder} LIBRARIES sfxstub_core SOURCES ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc
                     PROPERTIES SFX_INFLATE_ONLY ON)
endforeach()

# The stub's recipe for bench/size.sh, which builds the stub again row by
# row and so needs what this file and the format library give it: bash
# arrays of the sources in link order, the flags of every compile (the
# language and the build type's), the definitions and include folders, each
# library's own options, the link options and the libraries.
get_target_property(format_sources sfxformat SOURCES)
get_target_property(format_folder sfxformat SOURCE_DIR)
list(TRANSFORM format_sources PREPEND ${format_folder}/)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
set(recipe_libraries ${SFX_STUB_SYSTEM_LIBRARIES})
list(TRANSFORM recipe_libraries PREPEND -l)
separate_arguments(standard_libraries UNIX_COMMAND "${CMAKE_CXX_STANDARD_LIBRARIES}")
list(APPEND recipe_libraries ${standard_libraries})
separate_arguments(compile_flags UNIX_COMMAND
  "${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
set(core sfxstub_core)
string(JOIN "\n" recipe
  "# Written by cmake/Stub.cmake; read by bench/size.sh."
  "stub_sources=(\"$<JOIN:$<TARGET_PROPERTY:${core},SOURCES>,\" \">\")"
  "format_sources=(\"$<JOIN:${format_sources},\" \">\")"
  "compile_flags=(\"$<JOIN:${compile_flags},\" \">\")"
  "definitions=(\"-D$<JOIN:$<TARGET_PROPERTY:${core},COMPILE_DEFINITIONS>,\" \"-D>\")"
  "include_folders=(\"-I$<JOIN:$<TARGET_PROPERTY:${core},INCLUDE_DIRECTORIES>,\" \"-I>\")"
  "stub_options=(\"$<JOIN:$<TARGET_PROPERTY:${core},COMPILE_OPTIONS>,\" \">\")"
  "format_options=(\"$<JOIN:$<TARGET_PROPERTY:sfxformat,COMPILE_OPTIONS>,\" \">\")"
  "link_options=(\"${CMAKE_CXX_CREATE_WIN32_EXE}\" \"$<JOIN:$<TARGET_PROPERTY:sfxstub,LINK_OPTIONS>,\" \">\")"
  "libraries=(\"$<JOIN:${recipe_libraries},\" \">\")"
  "zlib_inflate=\"$<TARGET_PROPERTY:zlib_inflate,IMPORTED_LOCATION>\""
  "zlib_debian=\"$<TARGET_PROPERTY:zlib_static,IMPORTED_LOCATION>\""
  "")
# Evaluated for the C++ compiles, the only ones the recipe has: compile
# options that depend on the language (the resources have their own) then
# give one text.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/stub-recipe.sh CONTENT "${recipe}" TARGET sfxstub
     CONDITION $<COMPILE_LANGUAGE:CXX>)
