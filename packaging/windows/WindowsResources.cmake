# kalvero_windows_resources(<target> DESCRIPTION <text> EXECUTION_LEVEL <asInvoker|highestAvailable|...> [WX])
#
# Gives a Windows executable its application manifest (common controls v6,
# UTF-8 as the process code page, DPI awareness, the execution level), the
# Kalvero icon and a version resource. WX also links in wxWidgets' own
# resources (its cursors and bitmaps); wxWidgets_INCLUDE_DIRS must be set.
# Works on targets defined in other directories.
function(kalvero_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WX" "DESCRIPTION;EXECUTION_LEVEL" "")
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(out ${CMAKE_BINARY_DIR}/windows-resources/${target})

  set(KALVERO_RC_NAME ${target})
  set(KALVERO_RC_FILE ${target}.exe)
  set(KALVERO_RC_DESCRIPTION ${arg_DESCRIPTION})
  set(KALVERO_RC_EXECUTION_LEVEL ${arg_EXECUTION_LEVEL})
  set(KALVERO_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  string(REPLACE "." "," KALVERO_RC_VERSION_COMMAS ${KALVERO_RC_VERSION})
  set(KALVERO_RC_MANIFEST ${out}/${target}.manifest)
  set(KALVERO_RC_ICON ${here}/kalvero.ico)
  set(KALVERO_RC_WX 0)
  if(arg_WX)
    set(KALVERO_RC_WX 1)
  endif()

  configure_file(${here}/app.manifest.in ${KALVERO_RC_MANIFEST} @ONLY)
  configure_file(${here}/resources.rc.in ${out}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/${target}.rc)
  # windres does not report what it includes, so name it.
  set_source_files_properties(${out}/${target}.rc TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${KALVERO_RC_MANIFEST};${KALVERO_RC_ICON}")
  if(arg_WX)
    set_property(SOURCE ${out}/${target}.rc TARGET_DIRECTORY ${target} APPEND PROPERTY
      INCLUDE_DIRECTORIES ${wxWidgets_INCLUDE_DIRS})
  endif()
endfunction()
