# vy_add_bundle(<target> SYMBOLIC_NAME <name> MANIFEST <manifest.json>
#               SOURCES ... [LIBS ...] [OUTPUT_NAME <file name without .so>])
# A micro-service bundle: a shared library compiled with US_BUNDLE_NAME set
# to the symbolic name, whose manifest is zipped as
# "<symbolic name>/manifest.json" (deflated) and appended to the linked
# library, where the framework finds it from the archive's end record.
function(vy_add_bundle name)
  cmake_parse_arguments(B "" "SYMBOLIC_NAME;MANIFEST;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT B_SYMBOLIC_NAME OR NOT B_MANIFEST)
    message(FATAL_ERROR "vy_add_bundle(${name}): SYMBOLIC_NAME and MANIFEST are required")
  endif()
  if(B_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vy_add_bundle(${name}): unknown arguments: ${B_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(manifest ${B_MANIFEST} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  vy_add_library(${name} TYPE SHARED SOURCES ${B_SOURCES} PRIVATE cppmicroservices ${B_LIBS}
    DEFINITIONS US_BUNDLE_NAME=${B_SYMBOLIC_NAME})
  if(B_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${B_OUTPUT_NAME})
  endif()

  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${name}_manifest)
  set(archive ${stage}/manifest.zip)
  add_custom_command(OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}/${B_SYMBOLIC_NAME} ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/${B_SYMBOLIC_NAME}
    COMMAND ${CMAKE_COMMAND} -E copy ${manifest} ${stage}/${B_SYMBOLIC_NAME}/manifest.json
    COMMAND zip -q -X -Z deflate ${archive} ${B_SYMBOLIC_NAME}/manifest.json
    WORKING_DIRECTORY ${stage}
    DEPENDS ${manifest}
    COMMENT "Zipping the manifest of ${name}")
  # As a source that is not compiled, the archive is made before the link.
  target_sources(${name} PRIVATE ${archive})
  set_source_files_properties(${archive} PROPERTIES HEADER_FILE_ONLY TRUE GENERATED TRUE)
  # A changed manifest links the library again, which appends the new archive.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${archive})
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND sh -c "cat \"$1\" \"$2\" > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"" sh $<TARGET_FILE:${name}> ${archive}
    VERBATIM)
endfunction()
