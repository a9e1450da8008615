# SfxPackage: builds a self-extracting setup package as part of a project's
# own build, with sfxpack.
#
#   find_package(Sfx REQUIRED)        # or include(path/to/SfxPackage.cmake)
#   sfx_add_package(NAME <target>
#                   FILES <file or folder>...
#                   [SETUP <command>] [PRODUCT <name>]
#                   [OUTPUT <file>] [ARCH <x86|x64>] [STUB <sfxstub.exe>]
#                   [PASSWORD_FILE <file>] [SOURCE_ROOT <text>]
#                   [CODEPAGE <number>] [LEVEL <0-12>]
#                   [ICON <file.ico>] [FILE_VERSION <1.2.3.4>]
#                   [PRODUCT_VERSION <1.2.3.4>] [VERSION_TEXTS <KEY=VALUE>...]
#                   [ELEVATION <asInvoker|highestAvailable|requireAdministrator>]
#                   [ADD <src> <dest> [<src> <dest>]...]
#                   [EXCLUDE <glob>...] [FOLLOW_LINKS]
#                   [DEPENDS <target or file>...] [ALL])
#
# Adds a custom target <target> that writes OUTPUT (default
# ${CMAKE_CURRENT_BINARY_DIR}/<target>.exe) whenever an input changed. FILES
# are sfxpack's inputs in order: a file goes to the package's root under its
# own name, a folder brings its whole tree. They may be generator expressions
# such as $<TARGET_FILE:setup>, whose targets are then built first. A
# folder's files are found when the project is configured (and again when one
# is added or removed). SETUP, PRODUCT, SOURCE_ROOT, CODEPAGE and LEVEL are
# the options of `sfxpack build` of the same names, and so is ARCH (the
# Windows the package runs on: x86, the default, or x64); the password comes
# only from a file, so it never shows in a build log. ADD takes pairs, each
# `--add SRC DEST` (a file or a folder's tree into the package's folder
# DEST); EXCLUDE's globs are `--exclude`'s and FOLLOW_LINKS is
# `--follow-links`. ICON, FILE_VERSION, PRODUCT_VERSION and ELEVATION are
# `--icon`, `--file-version`, `--product-version` and `--elevation`, and
# each of VERSION_TEXTS a `--version-text` (CompanyName=..., LegalCopyright=...):
# the package's icon, version information and execution level. With ALL
# the package is part of the default build.
#
# sfxpack is found as SFX_PACK_EXECUTABLE: set it, or it is looked for
# beside this file's installed place (a Debian package's /usr/bin, the
# Windows zip's top folder) and on the PATH. It brings its stub beside it;
# STUB names another. When the project itself builds for Windows, sfxpack is
# still the build machine's own program.

include_guard(GLOBAL)

find_program(SFX_PACK_EXECUTABLE
  NAMES sfxpack
  HINTS ${CMAKE_CURRENT_LIST_DIR}/../../../bin ${CMAKE_CURRENT_LIST_DIR}/..
  NO_CMAKE_FIND_ROOT_PATH
  DOC "sfxpack, the builder of self-extracting setup packages")

function(sfx_add_package)
  cmake_parse_arguments(PARSE_ARGV 0 SFX "ALL;FOLLOW_LINKS"
    "NAME;SETUP;PRODUCT;OUTPUT;ARCH;STUB;PASSWORD_FILE;SOURCE_ROOT;CODEPAGE;LEVEL;ICON;FILE_VERSION;PRODUCT_VERSION;ELEVATION"
    "FILES;ADD;EXCLUDE;DEPENDS;VERSION_TEXTS")
  if(SFX_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sfx_add_package: unknown arguments: ${SFX_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT SFX_NAME)
    message(FATAL_ERROR "sfx_add_package: NAME is required")
  endif()
  if(NOT SFX_FILES AND NOT SFX_ADD)
    message(FATAL_ERROR "sfx_add_package(${SFX_NAME}): FILES or ADD is required")
  endif()
  list(LENGTH SFX_ADD add_length)
  math(EXPR add_odd "${add_length} % 2")
  if(add_odd)
    message(FATAL_ERROR "sfx_add_package(${SFX_NAME}): ADD takes pairs of SRC and DEST")
  endif()
  if(NOT SFX_PACK_EXECUTABLE)
    message(FATAL_ERROR "sfx_add_package(${SFX_NAME}): sfxpack was not found; set SFX_PACK_EXECUTABLE")
  endif()
  if(NOT SFX_OUTPUT)
    set(SFX_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${SFX_NAME}.exe)
  endif()
  cmake_path(ABSOLUTE_PATH SFX_OUTPUT BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  set(options)
  foreach(pair SETUP:--setup PRODUCT:--product ARCH:--arch SOURCE_ROOT:--source-root CODEPAGE:--codepage LEVEL:--level
               FILE_VERSION:--file-version PRODUCT_VERSION:--product-version ELEVATION:--elevation)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(DEFINED SFX_${key})
      list(APPEND options ${option} ${SFX_${key}})
    endif()
  endforeach()
  set(depends ${SFX_DEPENDS})
  foreach(key STUB PASSWORD_FILE ICON)
    if(DEFINED SFX_${key})
      cmake_path(ABSOLUTE_PATH SFX_${key} BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND depends ${SFX_${key}})
    endif()
  endforeach()
  if(DEFINED SFX_STUB)
    list(APPEND options --stub ${SFX_STUB})
  endif()
  if(DEFINED SFX_PASSWORD_FILE)
    list(APPEND options --password-file ${SFX_PASSWORD_FILE})
  endif()
  if(DEFINED SFX_ICON)
    list(APPEND options --icon ${SFX_ICON})
  endif()
  foreach(text ${SFX_VERSION_TEXTS})
    list(APPEND options --version-text ${text})
  endforeach()
  foreach(glob ${SFX_EXCLUDE})
    list(APPEND options --exclude ${glob})
  endforeach()
  if(SFX_FOLLOW_LINKS)
    list(APPEND options --follow-links)
  endif()

  # An input as sfxpack gets it (absolute), and what it depends on.
  macro(sfx_input input)
    set(sfx_path ${input})
    if(sfx_path MATCHES "^\\$<")
      list(APPEND depends ${sfx_path})
    else()
      cmake_path(ABSOLUTE_PATH sfx_path BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      if(IS_DIRECTORY ${sfx_path})
        file(GLOB_RECURSE tree CONFIGURE_DEPENDS LIST_DIRECTORIES false ${sfx_path}/*)
        list(APPEND depends ${tree})
      else()
        list(APPEND depends ${sfx_path})
      endif()
    endif()
  endmacro()

  set(inputs)
  foreach(input ${SFX_FILES})
    sfx_input(${input})
    list(APPEND inputs ${sfx_path})
  endforeach()
  while(SFX_ADD)
    list(POP_FRONT SFX_ADD source destination)
    sfx_input(${source})
    list(APPEND inputs --add ${sfx_path} ${destination})
  endwhile()

  add_custom_command(OUTPUT ${SFX_OUTPUT}
    COMMAND ${SFX_PACK_EXECUTABLE} build -o ${SFX_OUTPUT} ${options} ${inputs}
    DEPENDS ${depends} ${SFX_PACK_EXECUTABLE}
    COMMENT "Building setup package ${SFX_OUTPUT}"
    VERBATIM COMMAND_EXPAND_LISTS)
  if(SFX_ALL)
    add_custom_target(${SFX_NAME} ALL DEPENDS ${SFX_OUTPUT})
  else()
    add_custom_target(${SFX_NAME} DEPENDS ${SFX_OUTPUT})
  endif()
  set_target_properties(${SFX_NAME} PROPERTIES SFX_PACKAGE_FILE ${SFX_OUTPUT})
endfunction()
