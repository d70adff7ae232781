# Run by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE), with the CPACK_ variables
# of cmake/Packaging.cmake.

# The archives' entry times: cpack takes them from SOURCE_DATE_EPOCH in its environment.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_LUMARINE_PACKAGE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LUMARINE_PACKAGE_DATE_EPOCH}")
endif()

# The lumarine package's dependencies, from the shared libraries of the program and the module as
# dpkg-shlibdeps finds them. CPack's own search (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) would also add
# ldconfig calls for a shared object under /usr/lib, and the module is a plug-in loaded by its
# path, no library for the dynamic loader to find.
if(CPACK_LUMARINE_SHLIBDEPS_FILES)
  file(STRINGS "${CPACK_LUMARINE_SHLIBDEPS_FILES}" binaries)
  set(work "${CPACK_LUMARINE_SHLIBDEPS_DIR}")
  file(REMOVE_RECURSE "${work}")
  file(WRITE "${work}/debian/control" "")  # dpkg-shlibdeps runs in a source tree's top
  execute_process(COMMAND dpkg-shlibdeps -O ${binaries} WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE substvars RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps ${binaries} failed (${status}): ${errors}")
  endif()
  set(CPACK_DEBIAN_LUMARINE_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
