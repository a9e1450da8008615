# Packages of the tools, made with cpack in each tree:
#
#   native tree:  cpack -G DEB  a Debian package "sfxpack":
#                   /usr/lib/sfx/sfxpack        the program
#                   /usr/lib/sfx/sfxstub.exe    its stubs, beside it, where
#                   /usr/lib/sfx/sfxstub64.exe  sfxpack looks (through its
#                                               real path, so the link below
#                                               serves)
#                   /usr/lib/sfx/sfxrun.exe     the Windows halves of sfxpack
#                   /usr/lib/sfx/sfxrun64.exe   run, beside it too
#                   /usr/bin/sfxpack            a relative link to the program
#                   /usr/share/cmake/Sfx/       find_package(Sfx) and
#                                               sfx_add_package()
#                   /usr/share/man/man1/sfxpack.1.gz, made from --help
#                   /usr/share/bash-completion/completions/sfxpack
#                   /usr/share/doc/sfxpack/     copyright, changelog.gz
#                 The stubs and sfxrun come from the Windows trees:
#                 SFX_PACKAGED_STUB, SFX_PACKAGED_STUB64, SFX_PACKAGED_RUNNER
#                 and SFX_PACKAGED_RUNNER64, by default ../cross/sfxstub.exe,
#                 ../cross64/sfxstub64.exe, ../cross/sfxpack/sfxrun.exe and
#                 ../cross64/sfxpack/sfxrun64.exe beside this tree, as ./sfx
#                 lays the trees out.
#   cross tree:   cpack -G ZIP  the Windows tools: sfxpack.exe, sfxstub.exe
#                 and sfxstub64.exe side by side (the 64-bit stub from
#                 SFX_PACKAGED_STUB64, by default ../cross64/sfxstub64.exe),
#                 and the CMake module in cmake/ (sfxpack run works on Linux
#                 only: no sfxrun.exe).
#   cross64 tree: nothing of its own; its programs go into the two above.

set(CPACK_PACKAGE_NAME sfxpack)
set(CPACK_PACKAGE_VENDOR "Zolvane")
set(CPACK_PACKAGE_CONTACT "Zolvane sfx developers <sfx@zolvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Builds self-extracting setup packages for Windows")
# Lines of at most 80 characters, as Debian's descriptions are read.
set(CPACK_PACKAGE_DESCRIPTION
  "sfxpack builds, lists, tests and unpacks self-extracting setup packages for
32-bit and 64-bit Windows. It comes with sfxstub.exe and sfxstub64.exe, the
stubs that packages start from, and a CMake module with which a project
builds its package as part of its own build.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Reproducible: the same commit gives the same package bytes (the file
# times are the tree's source date, cmake/Reproducible.cmake).
find_program(SFX_PYTHON python3)
set(CPACK_SFX_PYTHON ${SFX_PYTHON})
set(CPACK_SFX_NORMALIZE_ARCHIVE ${CMAKE_SOURCE_DIR}/scripts/normalize-archive.py)
set(CPACK_SFX_SOURCE_DATE_EPOCH ${SFX_SOURCE_DATE_EPOCH})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/ReproducibleArchives.cmake)

include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SfxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
set(sfx_cmake_files ${CMAKE_SOURCE_DIR}/cmake/SfxConfig.cmake ${CMAKE_SOURCE_DIR}/cmake/SfxPackage.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/SfxConfigVersion.cmake)

if(WIN32 AND SFX_ARCH STREQUAL x64)
  return()
endif()

cmake_path(SET default_stub64 NORMALIZE ${CMAKE_BINARY_DIR}/../cross64/sfxstub64.exe)
set(SFX_PACKAGED_STUB64 ${default_stub64}
    CACHE FILEPATH "sfxstub64.exe from the 64-bit Windows tree, for the packages")

if(WIN32)
  install(TARGETS sfxpack RUNTIME DESTINATION .)
  # As built (already stripped, and not stripped again): every package
  # begins with these very bytes.
  install(PROGRAMS $<TARGET_FILE:sfxstub> ${SFX_PACKAGED_STUB64} DESTINATION .)
  install(FILES ${sfx_cmake_files} DESTINATION cmake)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # The programs go in as built, already stripped: a strip by cpack would
  # only give them the time of the packaging as their time stamp.
  set(CPACK_STRIP_FILES OFF)
else()
  cmake_path(SET default_stub NORMALIZE ${CMAKE_BINARY_DIR}/../cross/sfxstub.exe)
  set(SFX_PACKAGED_STUB ${default_stub}
      CACHE FILEPATH "sfxstub.exe from the Windows tree, for the Debian package")
  cmake_path(SET default_runner NORMALIZE ${CMAKE_BINARY_DIR}/../cross/sfxpack/sfxrun.exe)
  set(SFX_PACKAGED_RUNNER ${default_runner}
      CACHE FILEPATH "sfxrun.exe from the Windows tree, for the Debian package")
  cmake_path(SET default_runner64 NORMALIZE ${CMAKE_BINARY_DIR}/../cross64/sfxpack/sfxrun64.exe)
  set(SFX_PACKAGED_RUNNER64 ${default_runner64}
      CACHE FILEPATH "sfxrun64.exe from the 64-bit Windows tree, for the Debian package")
  install(TARGETS sfxpack RUNTIME DESTINATION lib/sfx)
  install(FILES ${SFX_PACKAGED_STUB} ${SFX_PACKAGED_STUB64} ${SFX_PACKAGED_RUNNER} ${SFX_PACKAGED_RUNNER64}
          DESTINATION lib/sfx)
  set(link_folder ${CMAKE_CURRENT_BINARY_DIR}/packaging-bin)
  file(MAKE_DIRECTORY ${link_folder})
  file(CREATE_LINK ../lib/sfx/sfxpack ${link_folder}/sfxpack SYMBOLIC)
  install(FILES ${link_folder}/sfxpack DESTINATION bin)
  install(FILES ${sfx_cmake_files} DESTINATION share/cmake/Sfx)
  # The manual page is sfxpack's own help (scripts/manpage.py); it and the
  # changelog are compressed as Debian wants them, without a time stamp.
  set(docs ${CMAKE_CURRENT_BINARY_DIR}/packaging-doc)
  add_custom_command(OUTPUT ${docs}/sfxpack.1.gz ${docs}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${docs}
    COMMAND ${SFX_PYTHON} ${CMAKE_SOURCE_DIR}/scripts/manpage.py $<TARGET_FILE:sfxpack> ${PROJECT_VERSION}
            ${SFX_SOURCE_DATE_EPOCH} ${docs}/sfxpack.1
    COMMAND gzip -9nf ${docs}/sfxpack.1
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/cmake/deb/changelog > ${docs}/changelog.gz
    DEPENDS sfxpack ${CMAKE_SOURCE_DIR}/scripts/manpage.py ${CMAKE_SOURCE_DIR}/cmake/deb/changelog
    VERBATIM)
  add_custom_target(sfxpack_docs ALL DEPENDS ${docs}/sfxpack.1.gz ${docs}/changelog.gz)
  install(FILES ${docs}/sfxpack.1.gz DESTINATION share/man/man1)
  install(FILES ${docs}/changelog.gz ${CMAKE_SOURCE_DIR}/cmake/deb/copyright DESTINATION share/doc/sfxpack)
  install(FILES ${CMAKE_SOURCE_DIR}/scripts/sfxpack-completion.bash
          DESTINATION share/bash-completion/completions RENAME sfxpack)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Packages run under Wine; sfxpack itself does not need it.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine, osslsigncode")
endif()

include(CPack)
