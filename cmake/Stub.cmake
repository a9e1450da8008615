# The stub, sfxstub.exe (sfxstub64.exe in the 64-bit tree): a GUI program of
# plain C-style code over Win32 and msvcrt, built small: -Os, no C++
# runtime, exceptions or RTTI, unused sections dropped. Its sources live in
# shell/, package/ and handoff/, its resources in resources/. The two stubs
# come from the same sources; what differs is set here, by processor.

# No -fdata-sections: mingw's GCC then puts every zero-filled global in a
# .data$ section of its own, stored in the file, rather than in .bss (the
# 8 KB copy block and the reader's buffers would take 16 KB of the image).
#
# -nostdinc++: the stub has no C++ runtime, so it sees none of its headers
# either. libstdc++'s wrappers of the C headers (<stdlib.h> and the like,
# which <windows.h> reaches on x86-64) would define
# __USE_MINGW_ANSI_STDIO as 1 over the tree's 0 and bring mingw's own printf,
# which needs start-up code the stub does not have.
set(SFX_STUB_COMPILE_OPTIONS
  -Os -fno-exceptions -fno-rtti -ffunction-sections -nostdinc++)
# The x64 calling convention wants unwind data (a function table entry) for
# every function that is not a leaf: exception dispatch, debuggers and crash
# reports walk the stack with it. The 32-bit stub carries none.
if(SFX_ARCH STREQUAL x86)
  list(APPEND SFX_STUB_COMPILE_OPTIONS -fno-asynchronous-unwind-tables)
else()
  list(APPEND SFX_STUB_COMPILE_OPTIONS ${SFX_X64_SMALL_CODE})
endif()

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
# dependency scan follows only its #include lines. The 64-bit stub's
# manifest is the same for amd64, made here in the build tree.
set(stub_manifest ${CMAKE_SOURCE_DIR}/resources/sfxstub.manifest)
if(SFX_ARCH STREQUAL x64)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${stub_manifest})
  file(READ ${stub_manifest} manifest)
  string(REPLACE "processorArchitecture=\"x86\"" "processorArchitecture=\"amd64\"" manifest "${manifest}")
  set(stub_manifest ${CMAKE_BINARY_DIR}/resources/sfxstub64.manifest)
  file(CONFIGURE OUTPUT ${stub_manifest} CONTENT "${manifest}" @ONLY)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/sfxstub.rc PROPERTIES
    COMPILE_DEFINITIONS SFX_STUB_X64 INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/resources)
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/sfxstub.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/resources/icon99.ico;${CMAKE_SOURCE_DIR}/resources/icon103.ico;${stub_manifest}")
add_executable(sfxstub WIN32 ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc)
target_link_libraries(sfxstub PRIVATE sfxstub_core)
# WinMain lives in the core library with the globals it owns; pull it in.
# The entry point is the stub's own (shell/Entry.cpp): no mingw start-up
# code. --disable-auto-import makes a data import that would need that
# code's fixing up a link error. The symbols carry the i386 decorations
# (a leading underscore, stdcall's argument bytes) in the 32-bit tree only.
if(SFX_ARCH STREQUAL x86)
  set(stub_symbols _WinMain@16 _StubEntry)
else()
  set(stub_symbols WinMain StubEntry)
endif()
list(GET stub_symbols 0 winmain_symbol)
list(GET stub_symbols 1 entry_symbol)
set(stub_link_options -s -Wl,--gc-sections -Wl,-u,${winmain_symbol}
  -nostartfiles -Wl,-e,${entry_symbol} -Wl,-u,${entry_symbol} -Wl,--disable-auto-import)
target_link_options(sfxstub PRIVATE ${stub_link_options})
# Only zlib's inflate side, built small (see the root CMakeLists.txt).
set_target_properties(sfxstub PROPERTIES OUTPUT_NAME sfxstub${SFX_ARCH_SUFFIX} SFX_INFLATE_ONLY ON)

# The 64-bit stub's unwind data without the functions that --gc-sections
# drops. ld 2.40's script for PE32+ keeps every .pdata and .xdata input
# section (KEEP), and as each function's entry refers to it, nothing of
# code that has an entry is ever collected: zlib's and the format
# library's unused functions, 3.5 KB of code and their entries, would stay.
# Without the KEEP, ld still keeps the entries of dropped functions, as
# zeros. So the stub is linked twice: a probe without the KEEP, whose map
# lists the functions that the collection drops, and then the stub with a
# script that discards those functions' entries (cmake/StubUnwindScript.cmake).
if(SFX_ARCH STREQUAL x64)
  set(unwind_folder ${CMAKE_BINARY_DIR}/stub-unwind)
  execute_process(COMMAND ${CMAKE_LINKER} --verbose OUTPUT_VARIABLE ld_verbose COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "^.*\n=+\n(.*)\n=+\n.*$" "\\1" ld_script "${ld_verbose}")
  foreach(section pdata xdata)
    string(REPLACE "KEEP(*(.${section}*))" "*(.${section}*)" ld_script "${ld_script}")
  endforeach()
  if(NOT ld_script MATCHES "\\*\\(\\.pdata\\*\\)" OR ld_script MATCHES "KEEP\\(\\*\\(\\.pdata")
    message(FATAL_ERROR "${CMAKE_LINKER}'s default script keeps .pdata otherwise than expected")
  endif()
  # The unwind codes go into .rdata, as Microsoft's linker puts them: only
  # the function table needs a section of its own (the image's exception
  # directory is the .pdata section), and a section of its own for the codes
  # takes a whole file block for a few bytes past the last.
  set(xdata_statement "  .xdata BLOCK(__section_alignment__) :\n  {\n    *(.xdata*)\n  }\n")
  string(FIND "${ld_script}" "${xdata_statement}" xdata_at)
  if(xdata_at LESS 0 OR NOT ld_script MATCHES "\n    \\*\\(\\.rdata\\)\n")
    message(FATAL_ERROR "${CMAKE_LINKER}'s default script places .xdata or .rdata otherwise than expected")
  endif()
  string(REPLACE "${xdata_statement}" "" ld_script "${ld_script}")
  string(REPLACE "\n    *(.rdata)\n" "\n    *(.rdata)\n    *(.xdata*)\n" ld_script "${ld_script}")
  file(CONFIGURE OUTPUT ${unwind_folder}/probe.ld CONTENT "${ld_script}" @ONLY)

  add_executable(sfxstub_probe WIN32 EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/resources/sfxstub.rc)
  target_link_libraries(sfxstub_probe PRIVATE sfxstub_core)
  target_link_options(sfxstub_probe PRIVATE ${stub_link_options} -Wl,-T,${unwind_folder}/probe.ld
                      -Wl,-Map,${unwind_folder}/probe.map)
  set_target_properties(sfxstub_probe PROPERTIES SFX_INFLATE_ONLY ON RUNTIME_OUTPUT_DIRECTORY ${unwind_folder}
                                                 LINK_DEPENDS ${unwind_folder}/probe.ld)
  add_custom_command(OUTPUT ${unwind_folder}/stub.ld
    COMMAND ${CMAKE_COMMAND} -DMAP=${unwind_folder}/probe.map -DSCRIPT=${unwind_folder}/probe.ld
            -DOUTPUT=${unwind_folder}/stub.ld -P ${CMAKE_SOURCE_DIR}/cmake/StubUnwindScript.cmake
    DEPENDS sfxstub_probe ${CMAKE_SOURCE_DIR}/cmake/StubUnwindScript.cmake VERBATIM)
  add_custom_target(sfxstub_unwind_script DEPENDS ${unwind_folder}/stub.ld)
  add_dependencies(sfxstub sfxstub_unwind_script)
  target_link_options(sfxstub PRIVATE -Wl,-T,${unwind_folder}/stub.ld)
  set_property(TARGET sfxstub APPEND PROPERTY LINK_DEPENDS ${unwind_folder}/stub.ld)
endif()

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
