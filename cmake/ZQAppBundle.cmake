# Application bundles, assembled and sealed by the build.
#
# zq_add_app_bundle(<target>
#   BUNDLE <path>/<Name>.app           the bundle folder to make (rebuilt from scratch each time)
#   IDENTIFIER <bundle identifier>
#   EXECUTABLE <executable target>     the main executable (CFBundleExecutable)
#   [EXECUTABLE_NAME <file name>]      its name in Contents/MacOS (default: the target's output name)
#   [HELPERS <target>[=<file name>]...]  more executables for Contents/MacOS
#   [LAUNCH_DAEMONS <plist>...]        into Contents/Library/LaunchDaemons/
#   [RESOURCES <file>...]              into Contents/Resources/
#   [LOCALIZED_RESOURCES <folder>...]  the files of each <language>.lproj folder in <folder>, into
#                                      Contents/Resources/<language>.lproj/
#   [INFO_STRINGS <key> <value>...]    more Info.plist keys with text values
#   [INFO_INTEGERS <key> <value>...]   more Info.plist keys with integer values
#   [IDENTITY <private key file> | ADHOC]  the seal's identity; default: the build's development identity
#   [NO_DEBUG_INFO])                   executables copied without their debug information
#
# NO_DEBUG_INFO is for the test applications: a peer check hashes the whole running executable, and a
# sanitizer build's debug information is most of its size. The build's own executables keep it, for
# reading a sanitizer's report against them.
#
# The bundle's folders are 0755 and its files 0644 (executables 0755), so a bundle made in a folder
# owned by root and writable by nobody else qualifies for the launch-daemon manager.

set(ZQ_DEVELOPMENT_IDENTITY ${PROJECT_BINARY_DIR}/identity/development.key
    CACHE INTERNAL "The build's own signing identity (generated, never committed)")

function(zq_xml_escape out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends "<key>K</key><TYPE>V</TYPE>" for each K V pair to the variable named `xml_var`.
function(zq_plist_entries xml_var type)
  set(xml "${${xml_var}}")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  while(count GREATER 1)
    list(POP_FRONT pairs key value)
    zq_xml_escape(key "${key}")
    zq_xml_escape(value "${value}")
    string(APPEND xml "\t<key>${key}</key>\n\t<${type}>${value}</${type}>\n")
    list(LENGTH pairs count)
  endwhile()
  set(${xml_var} "${xml}" PARENT_SCOPE)
endfunction()

function(zq_add_app_bundle target)
  cmake_parse_arguments(ARG "ADHOC;NO_DEBUG_INFO" "BUNDLE;IDENTIFIER;EXECUTABLE;EXECUTABLE_NAME;IDENTITY"
                        "HELPERS;LAUNCH_DAEMONS;RESOURCES;LOCALIZED_RESOURCES;INFO_STRINGS;INFO_INTEGERS" ${ARGN})
  if(NOT ARG_BUNDLE OR NOT ARG_IDENTIFIER OR NOT ARG_EXECUTABLE)
    message(FATAL_ERROR "zq_add_app_bundle(${target}): BUNDLE, IDENTIFIER and EXECUTABLE are required")
  endif()
  if(NOT ARG_EXECUTABLE_NAME)
    get_target_property(ARG_EXECUTABLE_NAME ${ARG_EXECUTABLE} OUTPUT_NAME)
    if(NOT ARG_EXECUTABLE_NAME)
      set(ARG_EXECUTABLE_NAME ${ARG_EXECUTABLE})
    endif()
  endif()

  # Info.plist, written when the build is configured.
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n")
  zq_plist_entries(xml string CFBundleIdentifier "${ARG_IDENTIFIER}" CFBundleExecutable "${ARG_EXECUTABLE_NAME}"
                   ${ARG_INFO_STRINGS})
  zq_plist_entries(xml integer ${ARG_INFO_INTEGERS})
  string(APPEND xml "</dict>\n</plist>\n")
  set(info ${CMAKE_CURRENT_BINARY_DIR}/${target}.Info.plist)
  file(CONFIGURE OUTPUT ${info} CONTENT "${xml}" @ONLY)

  # What goes where: source|path in Contents|exe or file.
  set(entries "${info}|Info.plist|file")
  set(depends ${info} ${ARG_EXECUTABLE})
  list(APPEND entries "$<TARGET_FILE:${ARG_EXECUTABLE}>|MacOS/${ARG_EXECUTABLE_NAME}|exe")
  foreach(helper IN LISTS ARG_HELPERS)
    string(REPLACE "=" ";" parts "${helper}")
    list(GET parts 0 helper_target)
    list(LENGTH parts n)
    if(n GREATER 1)
      list(GET parts 1 helper_name)
    else()
      set(helper_name ${helper_target})
    endif()
    list(APPEND entries "$<TARGET_FILE:${helper_target}>|MacOS/${helper_name}|exe")
    list(APPEND depends ${helper_target})
  endforeach()
  foreach(plist IN LISTS ARG_LAUNCH_DAEMONS)
    get_filename_component(name ${plist} NAME)
    list(APPEND entries "${plist}|Library/LaunchDaemons/${name}|file")
    list(APPEND depends ${plist})
  endforeach()
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(name ${resource} NAME)
    list(APPEND entries "${resource}|Resources/${name}|file")
    list(APPEND depends ${resource})
  endforeach()
  foreach(folder IN LISTS ARG_LOCALIZED_RESOURCES)
    file(GLOB localized CONFIGURE_DEPENDS ${folder}/*.lproj/*)
    foreach(resource IN LISTS localized)
      file(RELATIVE_PATH name ${folder} ${resource})
      list(APPEND entries "${resource}|Resources/${name}|file")
      list(APPEND depends ${resource})
    endforeach()
  endforeach()
  string(JOIN "<>" encoded ${entries})

  if(ARG_ADHOC)
    set(identity_arguments --adhoc)
  else()
    if(NOT ARG_IDENTITY)
      set(ARG_IDENTITY ${ZQ_DEVELOPMENT_IDENTITY})
    endif()
    set(identity_arguments --identity ${ARG_IDENTITY})
    list(APPEND depends ${ARG_IDENTITY})
  endif()

  set(strip_arguments)
  if(ARG_NO_DEBUG_INFO)
    if(NOT CMAKE_STRIP)
      message(FATAL_ERROR "zq_add_app_bundle(${target}): NO_DEBUG_INFO needs a strip tool")
    endif()
    set(strip_arguments -DSTRIP=${CMAKE_STRIP})
  endif()

  set(seal ${ARG_BUNDLE}/Contents/_CodeSignature/${ARG_EXECUTABLE_NAME}.seal)
  add_custom_command(
    OUTPUT ${seal}
    COMMAND ${CMAKE_COMMAND} -DBUNDLE=${ARG_BUNDLE} "-DENTRIES=${encoded}" ${strip_arguments}
            -P ${PROJECT_SOURCE_DIR}/cmake/ZQAssembleBundle.cmake
    COMMAND zq-codesign sign ${identity_arguments} ${ARG_BUNDLE}
    DEPENDS ${depends} ${PROJECT_SOURCE_DIR}/cmake/ZQAssembleBundle.cmake
    COMMENT "Assembling and sealing ${ARG_BUNDLE}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${seal})
  if(NOT ARG_ADHOC AND ARG_IDENTITY STREQUAL ZQ_DEVELOPMENT_IDENTITY)
    add_dependencies(${target} zq_development_identity)
  endif()
endfunction()
