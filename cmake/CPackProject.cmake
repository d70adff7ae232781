# Run by cpack before it makes the Windows archive (CPACK_PROJECT_CONFIG_FILE), with the CPACK_
# variables of cmake/Packaging.cmake.

# The archive's entry times: cpack takes them from SOURCE_DATE_EPOCH in its environment.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT CPACK_LUMARINE_PACKAGE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LUMARINE_PACKAGE_DATE_EPOCH}")
endif()
