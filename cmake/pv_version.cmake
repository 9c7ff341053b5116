# The version of every build comes from the project() line alone.
#
# pv_version: an interface library giving "pv_version.h" (PV_VERSION_TEXT for
# --version, PV_VERSION_NUMBERS for the resources), written at every build by
# write_version_header.cmake with the commit where git knows it.
set(PV_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
set(PV_VERSION_HEADER ${PV_VERSION_DIR}/pv_version.h)
set(pv_version_command ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE=${CMAKE_SOURCE_DIR}
    -DOUT=${PV_VERSION_HEADER} -P ${CMAKE_CURRENT_LIST_DIR}/write_version_header.cmake)
execute_process(COMMAND ${pv_version_command})
add_custom_target(pv_version_header COMMAND ${pv_version_command} BYPRODUCTS ${PV_VERSION_HEADER}
                  COMMENT "Version header" VERBATIM)
add_library(pv_version INTERFACE)
target_include_directories(pv_version INTERFACE ${PV_VERSION_DIR})
add_dependencies(pv_version pv_version_header)

set(PV_PRODUCT_NAME "PvDrivers")
set(PV_COPYRIGHT "Copyright (C) the PvDrivers developers")

# What Explorer shows as each shipped image's description. Every DLL and
# program of a Windows build gets a version resource; those under tests/ are
# described as test programs, and any other image without a line here fails
# the configuration, so a new one cannot ship without it.
set(PV_DESCRIPTION_PvHalcyn "PvHalcyn console driver: 16 DMX ports, MIDI, patch download, blind auto-focus")
set(PV_DESCRIPTION_pvdorvatine "pvdorvatine console driver: 6 DMX ports and MIDI")
set(PV_DESCRIPTION_host-sim "host-sim: a stand-in host that loads a console driver")
set(PV_DESCRIPTION_console-sim "console-sim: plays consoles for the console drivers")

# Adds a VERSIONINFO resource, compiled by the MinGW resource compiler, to
# every DLL and program defined in FOLDER and below.
function(pv_version_resources folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "EXECUTABLE")
      pv_version_resource(${target} ${folder})
    endif()
  endforeach()
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    pv_version_resources(${sub})
  endforeach()
endfunction()

function(pv_version_resource target folder)
  if(DEFINED PV_DESCRIPTION_${target})
    set(description "${PV_DESCRIPTION_${target}}")
  elseif(folder MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    set(description "${target}: a test program of the console drivers (not shipped)")
  else()
    message(FATAL_ERROR "${target} has no description for its version resource: "
                        "add PV_DESCRIPTION_${target} to cmake/pv_version.cmake")
  endif()
  get_target_property(type ${target} TYPE)
  set(file_type VFT_APP)
  if(type STREQUAL "SHARED_LIBRARY")
    set(file_type VFT_DLL)
  endif()
  set(internal_name ${target})
  set(file_name "$<TARGET_FILE_NAME:${target}>")
  file(READ ${CMAKE_SOURCE_DIR}/cmake/version.rc.in template)
  string(CONFIGURE "${template}" text @ONLY)
  set(rc ${PV_VERSION_DIR}/${target}_version.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/version.rc.in)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES
                              OBJECT_DEPENDS ${PV_VERSION_HEADER})
  target_link_libraries(${target} PRIVATE pv_version)
endfunction()

# A shipped image is stripped after each link (the release holds no debug
# data); the image as linked is kept in <build>/unstripped for crash analysis,
# with the same code at the same addresses.
function(pv_shipped_image target)
  if(NOT WIN32)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/unstripped
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/unstripped/
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
