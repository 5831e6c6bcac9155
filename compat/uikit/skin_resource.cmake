# oxla_embed_skin(<program> FOLDER <skin folder> [ID <id>])
# Packs every file of the skin folder (sub-folders included, names relative to it) into a zip
# archive at build time and embeds it as the program's resource of type "ZIPRES" (id 114 unless
# given), which WindowImplBase opens for windows whose resource type is UILIB_ZIPRESOURCE. The
# archive is rebuilt when a file of the folder changes; adding or removing a file re-runs CMake
# (CONFIGURE_DEPENDS).
function(oxla_embed_skin target)
  cmake_parse_arguments(ARG "" "FOLDER;ID" "" ${ARGN})
  if(NOT ARG_FOLDER)
    message(FATAL_ERROR "oxla_embed_skin(${target}): FOLDER is required")
  endif()
  if(NOT ARG_ID)
    set(ARG_ID 114)
  endif()
  get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${folder}" "${folder}/*")
  if(NOT files)
    message(FATAL_ERROR "oxla_embed_skin(${target}): '${folder}' holds no files")
  endif()
  list(SORT files)
  set(archive "${CMAKE_CURRENT_BINARY_DIR}/oxla_resources/${target}_skin.zip")
  set(inputs "")
  foreach(file IN LISTS files)
    list(APPEND inputs "${folder}/${file}")
  endforeach()
  # A fixed time stamp keeps the archive's bytes the same from build to build.
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/oxla_resources"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND ${CMAKE_COMMAND} -E tar cf "${archive}" --format=zip --mtime=1980-01-02 -- ${files}
    WORKING_DIRECTORY "${folder}"
    DEPENDS ${inputs}
    COMMENT "Packing the skin ${ARG_FOLDER} for ${target}"
    VERBATIM)
  oxla_embed_resource(${target} TYPE ZIPRES ID ${ARG_ID} FILE "${archive}")
endfunction()
