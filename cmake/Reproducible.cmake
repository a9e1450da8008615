# Reproducible builds: one commit gives the same programs and packages,
# byte for byte, whatever folder it is built in, whenever, on any machine
# with the same Debian packages.
#
# SFX_SOURCE_DATE_EPOCH is the one time that the outputs carry: the time
# stamp in the header of every Windows program and every file time in the
# packages that cpack makes (cmake/ReproducibleArchives.cmake). It is, when
# the tree is configured:
#   1. SOURCE_DATE_EPOCH, when set;
#   2. else the commit date that `git archive` wrote into cmake/SourceDate.txt
#      (a source archive has no history to ask);
#   3. else the date of the commit that the checkout is at;
#   4. else 0.
# The build writes it to source-date-epoch in the build folder, where ./sfx
# and the tests read it.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SFX_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT SFX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${SFX_SOURCE_DATE_EPOCH}\", not a number of seconds")
  endif()
else()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/SourceDate.txt SFX_SOURCE_DATE_EPOCH LIMIT_COUNT 1)
  if(NOT SFX_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(SFX_SOURCE_DATE_EPOCH 0)
    find_program(SFX_GIT git)
    if(SFX_GIT)
      # safe.directory: a checkout owned by another user (a container, a
      # build as root) must give the same date, not fall back to 0.
      execute_process(COMMAND ${SFX_GIT} -c safe.directory=* -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                      OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(commit_date MATCHES "^[0-9]+$")
        set(SFX_SOURCE_DATE_EPOCH ${commit_date})
      endif()
    endif()
  endif()
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/source-date-epoch CONTENT "${SFX_SOURCE_DATE_EPOCH}\n")

# Nothing of the source or build folder's name in a program: __FILE__ and
# the debug information name files relative to them. The build folder's
# mapping comes last so that it wins for a build folder inside the sources.
# Debug builds keep the real paths for the debugger.
add_compile_options(
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>")

if(WIN32)
  # binutils' ld writes SOURCE_DATE_EPOCH, when set, as the PE header's time
  # stamp (else the time of the link) and then computes the header's
  # checksum over the finished image, so that it follows. The command line
  # carries the value: a new one relinks.
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${SFX_SOURCE_DATE_EPOCH})
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_C_LINKER_LAUNCHER})
endif()
