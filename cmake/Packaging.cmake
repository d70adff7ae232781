# What `cmake --install` puts where, and what `cpack` makes of it in the cross build.
#
# Linux: lumarine in bin/, the module in lib/lumarine/ (where an installed lumarine looks for it,
# hosting/ModuleFile.cpp), the gzipped man page in share/man/man1/, the bash completion in
# share/bash-completion/completions/, the docs and the license in share/doc/lumarine/; each GIMP
# plug-in built in GIMP's system plug-in folder. The uninstall target takes back what
# `cmake --install` put in place. Debian's packages are made from this install by the source
# package in debian/ (dpkg-buildpackage), which adds their copyright file and changelog.
#
# Windows (the cross build): cpack makes Lumarine-VERSION-win32.zip with the stripped module
# (cmake/WindowsRelease.cmake), the install note, and the license texts of Lumarine and of the
# two libraries built into the module.

if(WIN32)
  # The time that the archive's entries carry: SOURCE_DATE_EPOCH when it is set, otherwise the
  # time of the last commit, so that two builds of the same sources give the same bytes with
  # nothing set. The build is configured again after a commit, which moves the time.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(LUMARINE_PACKAGE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  else()
    execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE LUMARINE_PACKAGE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute --git-path logs/HEAD
                    OUTPUT_VARIABLE git_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT LUMARINE_PACKAGE_DATE_EPOCH MATCHES "^[0-9]+$")
      message(STATUS "Neither SOURCE_DATE_EPOCH nor a git history: the archive carries the time it is made")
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
  include(CPack)
else()
  # Fixed folder names rather than GNUInstallDirs' multiarch library folder: the program looks
  # for the module in lib/lumarine/ under its own prefix.
  find_program(LUMARINE_GZIP gzip REQUIRED)

  # A file gzipped at build time, without its name and time (-n), so that the installed bytes
  # depend only on the sources.
  add_custom_target(lumarine_install_files ALL)
  function(lumarine_gzip input output)
    add_custom_command(OUTPUT ${output}
      COMMAND ${LUMARINE_GZIP} -9nc ${input} > ${output}
      DEPENDS ${input} COMMENT "Compressing ${output}")
    get_filename_component(name ${output} NAME)
    add_custom_target(lumarine_gzip_${name} DEPENDS ${output})
    add_dependencies(lumarine_install_files lumarine_gzip_${name})
  endfunction()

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

  install(TARGETS lumarine RUNTIME DESTINATION bin)
  install(TARGETS Lumarine LIBRARY DESTINATION lib/lumarine)
  lumarine_gzip(${LUMARINE_MAN_PAGE} ${CMAKE_BINARY_DIR}/lumarine.1.gz)
  add_dependencies(lumarine_gzip_lumarine.1.gz ${LUMARINE_MAN_PAGE_TARGET})
  install(FILES ${CMAKE_BINARY_DIR}/lumarine.1.gz DESTINATION share/man/man1)
  install(FILES ${LUMARINE_COMPLETION_FILE} DESTINATION share/bash-completion/completions RENAME lumarine)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/lumarine)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/lumarine FILES_MATCHING PATTERN "*.md")
  foreach(folder bin lib/lumarine share/man/man1 share/bash-completion/completions share/doc/lumarine)
    lumarine_install_folder(${folder})
  endforeach()

  # Each GIMP plug-in built, in its GIMP's system plug-in folder under the prefix.
  macro(lumarine_install_plug_in target folder)
    if(TARGET ${target})
      install(TARGETS ${target} RUNTIME DESTINATION ${folder})
      lumarine_install_folder(${folder})
    endif()
  endmacro()
  lumarine_install_plug_in(file-lumarine "${LUMARINE_GIMP2_PLUG_IN_DIR}")
  lumarine_install_plug_in(file-lumarine-3 "${LUMARINE_GIMP3_PLUG_IN_DIR}")

  list(REMOVE_DUPLICATES lumarine_install_folders)
  string(REPLACE ";" "\n" lumarine_install_folders "${lumarine_install_folders}")
  file(WRITE ${CMAKE_BINARY_DIR}/install_destinations.txt "${lumarine_install_folders}\n")
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
            -DFOLDERS=${LUMARINE_INSTALL_FOLDERS_FILE} -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
    COMMENT "Removing what cmake --install put in place")
endif()
