# The folder of a library that a script of scripts/ builds from Debian's
# sources for the Windows trees (part of ./sfx setup): the cache variable
# given, or when it is empty the folder the script names for its recipe
# (SCRIPT --folder), with one folder per processor below it. Sets variable
# to the processor's folder, which must hold lib/LIBRARY and include/; a
# change to the script configures again.
function(sfx_setup_library variable script library description)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  set(${variable} "" CACHE PATH "${description} (empty: the set-up's)")
  set(folder ${${variable}})
  if(NOT folder)
    execute_process(COMMAND bash ${script} --folder OUTPUT_VARIABLE recipe_folder
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(folder ${recipe_folder}/${CMAKE_SYSTEM_PROCESSOR})
  endif()
  if(NOT EXISTS ${folder}/lib/${library})
    message(FATAL_ERROR "${folder}/lib/${library} is missing: run ./sfx setup")
  endif()
  set(${variable} ${folder} PARENT_SCOPE)
endfunction()
