# The data the program reads from its own folder (skin, language files,
# described dialogs, a sample configuration), copied beside each executable
# of the client folder after it is built. Included from client/CMakeLists.txt.
set(ORX_SHIPPED_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/files)
file(GLOB ORX_SHIPPED_DATA_FILES CONFIGURE_DEPENDS ${ORX_SHIPPED_DATA_DIR}/*)

# Copies the data beside `target` whenever it is built.
function(orx_ship_data_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ORX_SHIPPED_DATA_FILES} $<TARGET_FILE_DIR:${target}>
    COMMENT "Shipping the program's data beside ${target}" VERBATIM)
endfunction()

# Run at the end of the client folder, when its executables are declared.
function(orx_ship_data_beside_executables)
  foreach(target orx orxclient orxdesk)
    if(TARGET ${target})
      orx_ship_data_beside(${target})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL orx_ship_data_beside_executables)
