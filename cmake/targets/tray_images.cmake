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
