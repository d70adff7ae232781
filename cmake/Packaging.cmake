# What `cmake --install` puts where, and what `cpack` makes of it.
#
# Linux: lumarine in bin/, the module in lib/lumarine/ (where an installed lumarine looks for it,
# hosting/ModuleFile.cpp), the man page in share/man/man1/, the docs and the license in
# share/doc/lumarine/. cpack makes lumarine_VERSION_ARCH.deb, whose dependencies dpkg-shlibdeps
# derives from the programs' shared libraries.
#
# Windows (the cross build): cpack makes Lumarine-VERSION-win32.zip with the stripped module
# (cmake/WindowsRelease.cmake), the install note, and the license texts of Lumarine and of the
# two libraries built into the module.

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumarine")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PNG file format module for image editors, with a command-line host")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

if(WIN32)
  # The texts as Windows editors show them: CRLF line ends. Written when the build is configured,
  # which runs again when one of them changes.
  set(lumarine_release_dir ${CMAKE_BINARY_DIR}/release)
  function(lumarine_windows_text output header input)
    file(READ ${input} text)
    set(text "${header}${text}")
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${lumarine_release_dir}/${output} "${text}")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
  endfunction()

  set(LUMARINE_PNG_VERSION ${PNG_VERSION_STRING})
  set(LUMARINE_ZLIB_VERSION ${ZLIB_VERSION_STRING})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/INSTALL.txt.in ${lumarine_release_dir}/INSTALL.txt.lf @ONLY)
  lumarine_windows_text(INSTALL.txt "" ${lumarine_release_dir}/INSTALL.txt.lf)
  lumarine_windows_text(LICENSE.txt "" ${CMAKE_SOURCE_DIR}/LICENSE)

  # libpng's LICENSE from its source, which scripts/windows.sh keeps in the prefix it builds.
  set(lumarine_png_license ${LUMARINE_WINDOWS_DEPS}/share/doc/libpng/LICENSE)
  if(EXISTS ${lumarine_png_license})
    lumarine_windows_text(LICENSE-libpng.txt "libpng ${PNG_VERSION_STRING}, built into Lumarine.8bi:\n\n"
                          ${lumarine_png_license})
  else()
    message(WARNING "${lumarine_png_license} is missing: the release archive cannot be made (run scripts/windows.sh)")
  endif()
  # zlib's license is the notice at the head of zlib.h, up to its authors' addresses (the text of
  # zlib's own LICENSE file).
  file(READ ${ZLIB_INCLUDE_DIR}/zlib.h zlib_header)
  string(FIND "${zlib_header}" "Copyright (C)" zlib_start)
  string(FIND "${zlib_header}" "madler@" zlib_end)
  if(zlib_start LESS 0 OR zlib_end LESS zlib_start)
    message(FATAL_ERROR "${ZLIB_INCLUDE_DIR}/zlib.h does not begin with zlib's license notice")
  endif()
  string(SUBSTRING "${zlib_header}" ${zlib_end} -1 zlib_tail)
  string(FIND "${zlib_tail}" "\n" zlib_tail_end)
  math(EXPR zlib_length "${zlib_end} + ${zlib_tail_end} + 1 - ${zlib_start}")
  string(SUBSTRING "${zlib_header}" ${zlib_start} ${zlib_length} zlib_notice)
  string(REGEX REPLACE "\n  " "\n" zlib_notice "${zlib_notice}")
  file(WRITE ${lumarine_release_dir}/zlib-license.lf "zlib ${ZLIB_VERSION_STRING}, built into Lumarine.8bi:\n\n${zlib_notice}")
  lumarine_windows_text(LICENSE-zlib.txt "" ${lumarine_release_dir}/zlib-license.lf)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZLIB_INCLUDE_DIR}/zlib.h)

  install(FILES ${LUMARINE_WINDOWS_MODULE} ${lumarine_release_dir}/INSTALL.txt ${lumarine_release_dir}/LICENSE.txt
                ${lumarine_release_dir}/LICENSE-libpng.txt ${lumarine_release_dir}/LICENSE-zlib.txt
          DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Lumarine)
  set(CPACK_PACKAGE_FILE_NAME Lumarine-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Fixed folder names rather than GNUInstallDirs' multiarch library folder: the program looks
  # for the module in lib/lumarine/ under its own prefix.
  install(TARGETS lumarine RUNTIME DESTINATION bin)
  install(TARGETS Lumarine LIBRARY DESTINATION lib/lumarine)
  # The man page is made by the build; a tree without it installs without it.
  install(FILES ${CMAKE_BINARY_DIR}/lumarine.1 DESTINATION share/man/man1 OPTIONAL)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/lumarine)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/lumarine FILES_MATCHING PATTERN "*.md")

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME lumarine)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumarine")
  set(CPACK_PACKAGE_DESCRIPTION "Lumarine.so is a PNG file format module that an image editor loads as a plug-in
and calls through one entry point, PluginMain. lumarine loads it as such a host
does and uses it to save Netpbm and PNG images as PNG files and to open PNG
files.")
endif()

include(CPack)
