# The Windows module as it is released: Lumarine.8bi with a version resource, stripped, its debug
# information in Lumarine.8bi.debug beside it (named in the module's .gnu_debuglink section, with
# the file's CRC, for crash reports), and the same bytes from every clean build of the same sources.
#
# The linker writes the module with its debug information as unstripped/Lumarine.8bi; the release
# files are made from it in the build directory:
#   LUMARINE_WINDOWS_MODULE             ${CMAKE_BINARY_DIR}/Lumarine.8bi
#   LUMARINE_WINDOWS_MODULE_DEBUG       ${CMAKE_BINARY_DIR}/Lumarine.8bi.debug
#   LUMARINE_WINDOWS_MODULE_UNSTRIPPED  the linker's output
# The compilers map the source, build and dependency folders to fixed names (CMakeLists.txt),
# so no path of the build machine reaches either file.

# The version resource is added to the resources that the module carries (the definitions under
# resources/); those keep their bytes.
set(LUMARINE_COPYRIGHT "Copyright (c) 2002 Lumarine")
set(LUMARINE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR}")
foreach(part PATCH TWEAK)
  if("${PROJECT_VERSION_${part}}" STREQUAL "")
    string(APPEND LUMARINE_VERSION_COMMAS ",0")
  else()
    string(APPEND LUMARINE_VERSION_COMMAS ",${PROJECT_VERSION_${part}}")
  endif()
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/platform/windows/VersionInfo.rc.in ${CMAKE_BINARY_DIR}/platform/windows/VersionInfo.rc @ONLY)
target_sources(Lumarine PRIVATE ${CMAKE_BINARY_DIR}/platform/windows/VersionInfo.rc)
# The PE header's image version, from the same number.
set_target_properties(Lumarine PROPERTIES VERSION ${PROJECT_VERSION})

# The time stamps that the linker and objcopy write into the PE headers come from
# SOURCE_DATE_EPOCH (binutils reads it), fixed when the build is configured: its value then, or 0.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LUMARINE_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(LUMARINE_SOURCE_DATE_EPOCH 0)
endif()
set(lumarine_stamped ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LUMARINE_SOURCE_DATE_EPOCH})
set_property(TARGET Lumarine PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LUMARINE_SOURCE_DATE_EPOCH}")
# ld derives a DLL's default base address from the output path as given on its command line; a
# fixed one keeps the bytes independent of the build's layout.
target_link_options(Lumarine PRIVATE -Wl,--image-base,0x71440000)

set(LUMARINE_WINDOWS_MODULE ${CMAKE_BINARY_DIR}/Lumarine.8bi)
set(LUMARINE_WINDOWS_MODULE_DEBUG ${CMAKE_BINARY_DIR}/Lumarine.8bi.debug)
set(LUMARINE_WINDOWS_MODULE_UNSTRIPPED $<TARGET_FILE:Lumarine>)
# The link names the debug file without a folder: a debugger looks for it beside the module.
add_custom_command(OUTPUT ${LUMARINE_WINDOWS_MODULE} ${LUMARINE_WINDOWS_MODULE_DEBUG}
  COMMAND ${lumarine_stamped} ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:Lumarine> Lumarine.8bi.debug
  COMMAND ${lumarine_stamped} ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=Lumarine.8bi.debug
          $<TARGET_FILE:Lumarine> Lumarine.8bi
  DEPENDS Lumarine
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Stripping Lumarine.8bi (its debug information into Lumarine.8bi.debug)"
  VERBATIM)
add_custom_target(lumarine_windows_release ALL DEPENDS ${LUMARINE_WINDOWS_MODULE} ${LUMARINE_WINDOWS_MODULE_DEBUG})
