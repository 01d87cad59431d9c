# Run by CPack before and after each generator of the Windows packages, so
# that their bytes depend only on what they hold: files in name order, not in
# the order the file system lists a folder in, and zip times in UTC, not in
# the packer's time zone. (The Debian generator sorts by itself.)
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${staged}" "${staged}/*")
list(SORT files)

if(NOT CPACK_PACKAGE_FILES)
  # Before packing: the installer's File and Delete lists, which NSIS would
  # otherwise fill from its own listing of the folder.
  if(CPACK_GENERATOR MATCHES "^NSIS")
    set(install "")
    set(remove "")
    set(folders "")
    set(folder ".")
    foreach(file IN LISTS files)
      get_filename_component(dir "${file}" DIRECTORY)
      if(NOT dir)
        set(dir ".")
      endif()
      string(REPLACE "/" "\\" windows "${file}")
      if(NOT dir STREQUAL folder)
        string(REPLACE "/" "\\" windows_dir "${dir}")
        string(APPEND install "  SetOutPath \"$INSTDIR\\${windows_dir}\"\n")
        list(APPEND folders "${windows_dir}")
        set(folder "${dir}")
      endif()
      string(APPEND install "  File \"\${INST_DIR}\\${windows}\"\n")
      string(APPEND remove "  Delete \"$INSTDIR\\${windows}\"\n")
    endforeach()
    set(remove_folders "")
    list(REMOVE_DUPLICATES folders)
    list(SORT folders ORDER DESCENDING)  # the deepest first
    foreach(dir IN LISTS folders)
      string(APPEND remove_folders "  RMDir \"$INSTDIR\\${dir}\"\n")
    endforeach()
    set(CPACK_NSIS_FULL_INSTALL "${install}")
    set(CPACK_NSIS_DELETE_FILES "${remove}")
    set(CPACK_NSIS_DELETE_DIRECTORIES "${remove_folders}")
  endif()
  return()
endif()

# After packing: the zip again, from the same files in name order, without
# the builder's user and group, in UTC and with SOURCE_DATE_EPOCH's time
# where it is set. Without Info-ZIP's zip CPack's own stays.
if(CPACK_GENERATOR STREQUAL "ZIP")
  find_program(ZIP_PROGRAM zip)
  find_program(TOUCH_PROGRAM touch)
  if(NOT ZIP_PROGRAM OR NOT TOUCH_PROGRAM)
    message(STATUS "${CPACK_PACKAGE_FILES} lists its files as the file system does: zip or touch was not found")
    return()
  endif()
  list(TRANSFORM files PREPEND "${CPACK_PACKAGE_FILE_NAME}/")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND ${TOUCH_PROGRAM} -h -d @$ENV{SOURCE_DATE_EPOCH} -- ${files}
                    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE "${CPACK_PACKAGE_FILES}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -q -X -D "${CPACK_PACKAGE_FILES}" -- ${files}
                  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
endif()
