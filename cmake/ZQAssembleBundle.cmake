# Makes the bundle folder BUNDLE from ENTRIES ("<source>|<path in Contents>|exe or file", joined by
# "<>"), replacing whatever was there. With STRIP (a strip tool), executables go in without their
# debug information.
file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/Contents/MacOS")
string(REPLACE "<>" ";" entries "${ENTRIES}")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 source)
  list(GET parts 1 destination)
  list(GET parts 2 kind)
  set(target "${BUNDLE}/Contents/${destination}")
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(kind STREQUAL "exe" AND STRIP)
    execute_process(COMMAND "${STRIP}" --strip-debug -o "${target}" "${source}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot strip ${source} into ${target}")
    endif()
  else()
    file(COPY_FILE "${source}" "${target}")
  endif()
  if(kind STREQUAL "exe")
    file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                       WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
file(CHMOD_RECURSE "${BUNDLE}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${BUNDLE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                   WORLD_READ WORLD_EXECUTE)
