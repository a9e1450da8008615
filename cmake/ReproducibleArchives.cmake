# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS,
# cmake/Packaging.cmake): rewrites each so that its bytes follow from its
# contents and the tree's source date alone (scripts/normalize-archive.py
# says what it fixes and why cpack alone does not).
if(NOT CPACK_SFX_PYTHON)
  message(FATAL_ERROR "python3 was not found when the tree was configured; it makes the packages reproducible")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND ${CPACK_SFX_PYTHON} ${CPACK_SFX_NORMALIZE_ARCHIVE} --epoch ${CPACK_SFX_SOURCE_DATE_EPOCH} ${package}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not normalise ${package}")
  endif()
endforeach()
