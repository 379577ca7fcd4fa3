# The tray images: drawn at build time and embedded in the platform layer as PNG files.
add_executable(tm_draw_tray_icons ${CMAKE_SOURCE_DIR}/tools/tray_icons/draw_tray_icons.cpp)
target_link_libraries(tm_draw_tray_icons PRIVATE PkgConfig::PNG)
set(TM_TRAY_IMAGES_SOURCE ${GENERATED_DIR}/tray_images.cpp)
add_custom_command(
  OUTPUT ${TM_TRAY_IMAGES_SOURCE}
  COMMAND tm_draw_tray_icons ${TM_TRAY_IMAGES_SOURCE}
  DEPENDS tm_draw_tray_icons
  COMMENT "Drawing the tray images"
  VERBATIM)
target_sources(tm_platform PRIVATE ${TM_TRAY_IMAGES_SOURCE})

# The update tests serve the manifest and the package over https on loopback
# with cpp-httplib. Their targets exist only once tests/ has been read.
function(tm_periphery_link_https_tests)
  foreach(target test_periphery_update_https_test test_periphery_update_restart_test)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tm_periphery_link_https_tests)
