# What `cmake --install` puts where, and what `cpack` makes of it.
#
# Linux: lumarine in bin/, the module in lib/lumarine/ (where an installed lumarine looks for it,
# hosting/ModuleFile.cpp), the gzipped man page in share/man/man1/, the bash completion in
# share/bash-completion/completions/, the docs, the license and Debian's copyright file and
# changelog in share/doc/lumarine/; each GIMP plug-in built in GIMP's system plug-in folder.
# cpack makes lumarine_VERSION_ARCH.deb and a package for each plug-in (lumarine-gimp_...), whose
# dependencies dpkg-shlibdeps derives from the programs' shared libraries. The uninstall target
# takes back what `cmake --install` put in place.
#
# Windows (the cross build): cpack makes Lumarine-VERSION-win32.zip with the stripped module
# (cmake/WindowsRelease.cmake), the install note, and the license texts of Lumarine and of the
# two libraries built into the module.

# The time that the release files carry (the archives' entries, the changelog's date):
# SOURCE_DATE_EPOCH when it is set, otherwise the time of the last commit, so that two builds of
# the same sources give the same bytes with nothing set. The build is configured again after a
# commit, which moves the time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LUMARINE_PACKAGE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE LUMARINE_PACKAGE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_status ERROR_QUIET)
  execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                  OUTPUT_VARIABLE git_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT git_status EQUAL 0 OR NOT LUMARINE_PACKAGE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(STATUS "Neither SOURCE_DATE_EPOCH nor a git history: the packages carry the time they are made")
    set(LUMARINE_PACKAGE_DATE_EPOCH "")
  elseif(EXISTS "${git_head_log}")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_head_log})
  endif()
endif()
set(CPACK_LUMARINE_PACKAGE_DATE_EPOCH "${LUMARINE_PACKAGE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackProject.cmake)

set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumarine")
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

  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PNG file format module for image editors")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Lumarine)
  set(CPACK_PACKAGE_FILE_NAME Lumarine-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Fixed folder names rather than GNUInstallDirs' multiarch library folder: the program looks
  # for the module in lib/lumarine/ under its own prefix.
  #
  # Each package is a component: "lumarine" (the program, the module, the manual page, the
  # completion, the docs) and one for each GIMP plug-in built (lumarine_plug_in_package below).
  set(lumarine_package_dir ${CMAKE_BINARY_DIR}/packaging)
  set(lumarine_maintainer "Lumarine developers <lumarine@example.org>")
  set(LUMARINE_MAINTAINER "${lumarine_maintainer}" CACHE STRING "The packages' maintainer: a name and an address")
  find_program(LUMARINE_GZIP gzip REQUIRED)

  # A file gzipped at build time, without its name and time (-n), so that the package's bytes
  # depend only on the sources.
  add_custom_target(lumarine_package_files ALL)
  function(lumarine_gzip input output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${LUMARINE_GZIP} -9nc ${input} > ${output}
      DEPENDS ${input} COMMENT "Compressing ${output}")
    get_filename_component(name ${output} NAME)
    add_custom_target(lumarine_gzip_${name} DEPENDS ${output})
    add_dependencies(lumarine_package_files lumarine_gzip_${name})
  endfunction()

  # What each package's folder in share/doc holds beside the docs: the license in the
  # machine-readable form that Debian reads (from LICENSE, so that they cannot drift apart) and a
  # changelog of the release dated by LUMARINE_PACKAGE_DATE_EPOCH.
  file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE license_lines)
  set(license_body "")
  set(copyright_holder "")
  foreach(line IN LISTS license_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      set(copyright_holder "${CMAKE_MATCH_1}")
    elseif(NOT copyright_holder STREQUAL "" AND NOT (license_body STREQUAL "" AND line STREQUAL ""))
      if(line STREQUAL "")
        string(APPEND license_body "\n .")
      else()
        string(APPEND license_body "\n ${line}")
      endif()
    endif()
  endforeach()
  if(copyright_holder STREQUAL "")
    message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEARS HOLDER\"")
  endif()
  file(WRITE ${lumarine_package_dir}/copyright.new
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Lumarine
Upstream-Contact: ${LUMARINE_MAINTAINER}

Files: *
Copyright: ${copyright_holder}
License: Expat${license_body}
")
  file(COPY_FILE ${lumarine_package_dir}/copyright.new ${lumarine_package_dir}/copyright ONLY_IF_DIFFERENT)

  set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT LUMARINE_PACKAGE_DATE_EPOCH STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} ${LUMARINE_PACKAGE_DATE_EPOCH})
  endif()
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
  file(WRITE ${lumarine_package_dir}/changelog.new
"lumarine (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}: the PNG file format module Lumarine.so, the command-line
    host lumarine, and the GIMP plug-ins built with them.

 -- ${LUMARINE_MAINTAINER}  ${changelog_date}
")
  file(COPY_FILE ${lumarine_package_dir}/changelog.new ${lumarine_package_dir}/changelog ONLY_IF_DIFFERENT)
  lumarine_gzip(${lumarine_package_dir}/changelog ${lumarine_package_dir}/changelog.gz)

  # The folders that an install makes are noted first (cmake/InstallFolders.cmake), so that the
  # uninstall target can remove those of them that it leaves empty, and none that was there before.
  set(LUMARINE_INSTALL_FOLDERS_FILE ${CMAKE_BINARY_DIR}/install_folders.txt)
  set(lumarine_install_folders "")
  install(CODE "set(LUMARINE_INSTALL_FOLDERS_FILE \"${LUMARINE_INSTALL_FOLDERS_FILE}\")
                set(LUMARINE_INSTALL_DESTINATIONS \"${CMAKE_BINARY_DIR}/install_destinations.txt\")
                include(\"${CMAKE_SOURCE_DIR}/cmake/InstallFolders.cmake\")")
  macro(lumarine_install_folder folder)
    list(APPEND lumarine_install_folders ${folder})
  endmacro()

  # A package's docs folder: its copyright and changelog.
  function(lumarine_package_docs component package)
    install(FILES ${lumarine_package_dir}/copyright ${lumarine_package_dir}/changelog.gz
            DESTINATION share/doc/${package} COMPONENT ${component})
  endfunction()

  install(TARGETS lumarine RUNTIME DESTINATION bin COMPONENT lumarine)
  install(TARGETS Lumarine LIBRARY DESTINATION lib/lumarine COMPONENT lumarine)
  lumarine_gzip(${LUMARINE_MAN_PAGE} ${CMAKE_BINARY_DIR}/lumarine.1.gz)
  add_dependencies(lumarine_gzip_lumarine.1.gz ${LUMARINE_MAN_PAGE_TARGET})
  install(FILES ${CMAKE_BINARY_DIR}/lumarine.1.gz DESTINATION share/man/man1 COMPONENT lumarine)
  install(FILES ${LUMARINE_COMPLETION_FILE} DESTINATION share/bash-completion/completions RENAME lumarine
          COMPONENT lumarine)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/lumarine
          COMPONENT lumarine)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/lumarine COMPONENT lumarine
          FILES_MATCHING PATTERN "*.md")
  lumarine_package_docs(lumarine lumarine)
  foreach(folder bin lib/lumarine share/man/man1 share/bash-completion/completions share/doc/lumarine)
    lumarine_install_folder(${folder})
  endforeach()
  set(lumarine_components lumarine)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_NAME lumarine)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_SOURCE lumarine)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMARINE_MAINTAINER}")
  set(CPACK_DEBIAN_LUMARINE_PACKAGE_NAME lumarine)
  set(CPACK_DEBIAN_LUMARINE_DESCRIPTION "PNG file format module for image editors, with a command-line host
Lumarine.so is a PNG file format module that an image editor loads as a plug-in
and calls through one entry point, PluginMain. lumarine loads it as such a host
does and uses it to save Netpbm and PNG images as PNG files and to open PNG
files.")
  # The package's dependencies come from cmake/CPackProject.cmake, without CPack's ldconfig calls.
  set(CPACK_DEBIAN_LUMARINE_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_LUMARINE_SHLIBDEPS_FILES ${lumarine_package_dir}/shlibdeps-files.txt)
  set(CPACK_LUMARINE_SHLIBDEPS_DIR ${lumarine_package_dir}/shlibdeps)
  file(GENERATE OUTPUT ${CPACK_LUMARINE_SHLIBDEPS_FILES} CONTENT "$<TARGET_FILE:lumarine>\n$<TARGET_FILE:Lumarine>\n")

  # A GIMP plug-in's package, PACKAGE, depending on this release's lumarine and on GIMP:
  # the plug-in TARGET in FOLDER (under the install prefix), with a docs folder of its own.
  function(lumarine_plug_in_package target component package folder gimp_depends summary)
    install(TARGETS ${target} RUNTIME DESTINATION ${folder} COMPONENT ${component})
    lumarine_package_docs(${component} ${package})
    string(TOUPPER ${component} upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "lumarine (= ${PROJECT_VERSION}), ${gimp_depends}" PARENT_SCOPE)
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${summary}" PARENT_SCOPE)
    set(lumarine_components ${lumarine_components} ${component} PARENT_SCOPE)
    set(lumarine_install_folders ${lumarine_install_folders} ${folder} share/doc/${package} PARENT_SCOPE)
  endfunction()
  if(TARGET file-lumarine)
    lumarine_plug_in_package(file-lumarine gimp lumarine-gimp ${LUMARINE_GIMP2_PLUG_IN_DIR} "gimp (>= 2.10)"
"GIMP 2.10 plug-in that opens and exports PNG through Lumarine
file-lumarine lets GIMP 2.10 open and export PNG files through the Lumarine
PNG file format module. It adds the file type Lumarine PNG image to the Open
and Export dialogs, beside GIMP's own PNG plug-in.")
  endif()
  if(TARGET file-lumarine-3)
    lumarine_plug_in_package(file-lumarine-3 gimp3 lumarine-gimp3 ${LUMARINE_GIMP3_PLUG_IN_DIR} "gimp (>= 3.0)"
"GIMP 3 plug-in that opens and exports PNG through Lumarine
file-lumarine lets GIMP 3 open and export PNG files through the Lumarine PNG
file format module. It adds the file type Lumarine PNG image to the Open and
Export dialogs, beside GIMP's own PNG plug-in.")
  endif()
  set(CPACK_COMPONENTS_ALL ${lumarine_components})

  list(REMOVE_DUPLICATES lumarine_install_folders)
  string(REPLACE ";" "\n" lumarine_install_folders "${lumarine_install_folders}")
  file(WRITE ${CMAKE_BINARY_DIR}/install_destinations.txt "${lumarine_install_folders}\n")
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -DFOLDERS=${LUMARINE_INSTALL_FOLDERS_FILE} -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing what cmake --install put in place")
endif()

include(CPack)
