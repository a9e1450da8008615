# cmake -DMAP=probe.map -DSCRIPT=probe.ld -DOUTPUT=stub.ld -P StubUnwindScript.cmake
#
# Writes the 64-bit stub's linker script (stub/CMakeLists.txt says why): the
# probe's script, with a /DISCARD/ statement before .rdata (which holds the
# unwind codes) and .pdata that takes the
# function table entries (.pdata$NAME) and unwind codes (.xdata$NAME) of
# every function whose code (.text$NAME) the probe's map lists among the
# discarded input sections, each in its own archive member, so that a
# function of the same name in another file keeps its entry.
file(STRINGS ${MAP} lines)
set(discarded FALSE)
set(pending "")
set(rules "")
foreach(line IN LISTS lines)
  if(line STREQUAL "Discarded input sections")
    set(discarded TRUE)
    continue()
  elseif(line STREQUAL "Memory Configuration")
    break()
  elseif(NOT discarded)
    continue()
  endif()
  # A section's line: " .text$NAME  0xADDRESS  0xSIZE  FILE", or its name
  # alone when it is long, the rest on the next line.
  if(pending AND line MATCHES "^ +0x[0-9a-f]+ +0x[0-9a-f]+ +(.+)$")
    set(name "${pending}")
    set(file "${CMAKE_MATCH_1}")
    set(pending "")
  elseif(line MATCHES "^ \\.text\\$([^ ]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +(.+)$")
    set(name "${CMAKE_MATCH_1}")
    set(file "${CMAKE_MATCH_2}")
  elseif(line MATCHES "^ \\.text\\$([^ ]+)$")
    set(pending "${CMAKE_MATCH_1}")
    continue()
  else()
    set(pending "")
    continue()
  endif()
  # ARCHIVE(MEMBER) becomes ld's *ARCHIVE:MEMBER, without the folders.
  if(file MATCHES "^(.*/)?([^/(]+)\\(([^)]+)\\)$")
    set(pattern "*${CMAKE_MATCH_2}:${CMAKE_MATCH_3}")
  else()
    get_filename_component(base "${file}" NAME)
    set(pattern "*${base}")
  endif()
  string(APPEND rules "    ${pattern}(.pdata$${name} .xdata$${name})\n")
endforeach()
if(NOT rules)
  message(FATAL_ERROR "${MAP} lists no discarded function: is it a map of the probe?")
endif()
file(READ ${SCRIPT} script)
set(anchor "  .rdata BLOCK(__section_alignment__) :")
string(FIND "${script}" "${anchor}" at)
if(at LESS 0)
  message(FATAL_ERROR "${SCRIPT} has no .rdata statement")
endif()
string(REPLACE "${anchor}" "  /DISCARD/ :\n  {\n${rules}  }\n${anchor}" script "${script}")
file(WRITE ${OUTPUT} "${script}")
