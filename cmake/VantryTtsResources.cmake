# Copies the VantryTTS front end's resource bundle beside a program of the build tree, where the
# toolkit looks for it (the executable's folder). Call it in the folder that creates the target;
# the copy is refreshed whenever a resource file changes.
function(tessaphone_copy_vantrytts_resources target)
  set(bundle "${CMAKE_CURRENT_BINARY_DIR}/Tessaphone_VantryTtsG2pResources.bundle")
  set(files vantrytts_en_us_lexicon.tsv.zz vantrytts_en_us_g2p_aux.json)
  set(sources "")
  set(outputs "")
  foreach(file IN LISTS files)
    list(APPEND sources "${TESSAPHONE_VANTRYTTS_RESOURCES}/${file}")
    list(APPEND outputs "${bundle}/${file}")
  endforeach()
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}"
    COMMAND ${CMAKE_COMMAND} -E copy ${sources} "${bundle}/"
    DEPENDS ${sources}
    COMMENT "Copying the VantryTTS front-end resources beside ${target}"
    VERBATIM)
  add_custom_target(${target}_vantrytts_resources DEPENDS ${outputs})
  add_dependencies(${target} ${target}_vantrytts_resources)
endfunction()
