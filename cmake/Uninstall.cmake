# The uninstall target: removes every file that the last `cmake --install` of this build put in
# place (install_manifest.txt), then those of the folders that the installs made
# (cmake/InstallFolders.cmake) that are left empty, the deepest first.
#   [DESTDIR=D] cmake -DMANIFEST=install_manifest.txt -DFOLDERS=install_folders.txt -P Uninstall.cmake
#
# The manifest names the files without the DESTDIR of the install, so the uninstall takes the
# same DESTDIR from its environment; the install notes which one it used (install_destdir.txt,
# beside the manifest), and an uninstall under another one removes nothing, since the same names
# there are not this install's files.
#
# A file that a Debian package owns (dpkg-query -S) is never removed, even when the manifest
# lists it (an install with the packages' prefix, /usr, writes over their files): it is kept and
# named, and the uninstall fails, so that apt stays the one to remove a package's files.
#
# The uninstall fails when it removes nothing of a manifest that lists files: an uninstall that
# finds none of them is looking in the wrong place.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} is missing: nothing was installed from this build (cmake --install)")
endif()

# DESTDIR as given, without a trailing slash ("" for none).
function(lumarine_destdir_of value out)
  string(REGEX REPLACE "/+$" "" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
lumarine_destdir_of("$ENV{DESTDIR}" destdir)
if(NOT destdir STREQUAL "" AND NOT IS_ABSOLUTE "${destdir}")
  # The uninstall runs in the build folder, where a relative one would name another place.
  message(FATAL_ERROR "DESTDIR=${destdir}: give the uninstall an absolute DESTDIR")
endif()
get_filename_component(notes "${MANIFEST}" DIRECTORY)
set(destdir_note "${notes}/install_destdir.txt")
if(EXISTS "${destdir_note}")
  file(READ "${destdir_note}" installed_destdir)
  string(STRIP "${installed_destdir}" installed_destdir)
  lumarine_destdir_of("${installed_destdir}" installed_destdir)
  set(same FALSE)
  if(destdir STREQUAL installed_destdir)
    set(same TRUE)
  elseif(NOT destdir STREQUAL "" AND NOT installed_destdir STREQUAL "")
    file(REAL_PATH "${destdir}" real_destdir)
    file(REAL_PATH "${installed_destdir}" real_installed_destdir)
    if(real_destdir STREQUAL real_installed_destdir)
      set(same TRUE)
    endif()
  endif()
  if(NOT same)
    if(installed_destdir STREQUAL "")
      set(asked "without DESTDIR")
    else()
      set(asked "with DESTDIR=${installed_destdir}")
    endif()
    if(destdir STREQUAL "")
      set(given "without DESTDIR")
    else()
      set(given "with DESTDIR=${destdir}")
    endif()
    message(FATAL_ERROR "the last install of this build was made ${asked}; this uninstall runs ${given} "
                        "and removes nothing: run it ${asked}")
  endif()
endif()

find_program(LUMARINE_DPKG_QUERY dpkg-query)
# The Debian packages that own `path`, as dpkg-query -S names them ("" for none). On a merged-/usr
# system /bin/x and /usr/bin/x are one file that dpkg knows by one of the two names, so both are
# asked, and the file's real path too.
function(lumarine_owners path out)
  set(${out} "" PARENT_SCOPE)
  if(NOT LUMARINE_DPKG_QUERY)
    return()
  endif()
  set(names "${path}")
  file(REAL_PATH "${path}" real)
  list(APPEND names "${real}")
  foreach(name IN LISTS names)
    if(name MATCHES "^/usr(/(bin|sbin|lib[^/]*)/.*)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(name MATCHES "^/(bin|sbin|lib[^/]*)/")
      list(APPEND names "/usr${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(patterns "")
  foreach(name IN LISTS names)
    # dpkg-query reads a pattern's *, ? and [ as wildcards, and \ as their escape.
    string(REGEX REPLACE "([][*?\\\\])" "\\\\\\1" name "${name}")
    list(APPEND patterns "${name}")
  endforeach()
  execute_process(COMMAND ${LUMARINE_DPKG_QUERY} -S ${patterns}
                  OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE ignored)
  string(REPLACE "\n" ";" found "${found}")
  set(owners "")
  foreach(line IN LISTS found)
    # "package[, package...]: /path"; a diversion's lines ("diversion by ...") name no owner.
    # (The diversion's test comes first: a failed MATCHES clears CMAKE_MATCH_1.)
    if(NOT line MATCHES "^diversion by " AND line MATCHES "^([^ :][^:]*): /")
      string(REPLACE ", " ";" packages "${CMAKE_MATCH_1}")
      list(APPEND owners ${packages})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES owners)
  string(REPLACE ";" ", " owners "${owners}")
  set(${out} "${owners}" PARENT_SCOPE)
endfunction()

file(STRINGS "${MANIFEST}" files)
set(failed 0)
set(removed 0)
set(kept 0)
foreach(listed IN LISTS files)
  set(file "${destdir}${listed}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    lumarine_owners("${file}" owners)
    if(NOT owners STREQUAL "")
      message(STATUS "Keeping ${file}: it belongs to the package ${owners} (dpkg-query -S); apt removes it")
      math(EXPR kept "${kept} + 1")
      continue()
    endif()
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(SEND_ERROR "cannot remove ${file}")
      set(failed 1)
    else()
      math(EXPR removed "${removed} + 1")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()

set(folders "")
if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" folders)
endif()
# The deepest first: a reverse sort puts each folder after every path that begins with it.
list(SORT folders)
list(REVERSE folders)
foreach(folder IN LISTS folders)
  # The notes keep the folders of every install of this build; only those under this DESTDIR are
  # this one's.
  string(FIND "${folder}/" "${destdir}/" at)
  if(NOT at EQUAL 0)
    continue()
  endif()
  if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left STREQUAL "")
      message(STATUS "Removing the folder ${folder}")
      file(REMOVE_RECURSE "${folder}")  # empty, as just checked
    else()
      message(STATUS "Keeping the folder ${folder}: it holds other files")
    endif()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "some files could not be removed")
endif()
if(kept GREATER 0)
  message(FATAL_ERROR "${kept} of the installed files belong to Debian packages and were kept (above)")
endif()
list(LENGTH files listed_count)
if(removed EQUAL 0 AND listed_count GREATER 0)
  if(destdir STREQUAL "")
    set(where "")
  else()
    set(where " under DESTDIR=${destdir}")
  endif()
  message(FATAL_ERROR "none of the ${listed_count} files that the last install of this build put in place "
                      "is there${where}: nothing removed")
endif()
file(REMOVE "${MANIFEST}" "${FOLDERS}" "${destdir_note}")
