# find_package(Sfx): the CMake side of the sfx tools. Gives sfx_add_package()
# (see SfxPackage.cmake beside this file) and SFX_PACK_EXECUTABLE.
include(${CMAKE_CURRENT_LIST_DIR}/SfxPackage.cmake)
if(NOT SFX_PACK_EXECUTABLE)
  set(Sfx_FOUND FALSE)
  set(Sfx_NOT_FOUND_MESSAGE "sfxpack was not found beside ${CMAKE_CURRENT_LIST_FILE} or on the PATH; set SFX_PACK_EXECUTABLE")
endif()
