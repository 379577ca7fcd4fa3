# The built-in configuration and the embedded pages: tools/assetgen turns
# config/tallowmere.json and every file of dist/ into one generated source,
# compiled into tm_assets. Nothing of either is read from disk at run time.

add_executable(assetgen tools/assetgen/assetgen.cpp tools/assetgen/html_check.cpp tools/assetgen/page_settings.cpp
  tools/assetgen/page_texts.cpp tools/assetgen/retired_words.cpp)
target_link_libraries(assetgen PRIVATE PkgConfig::BROTLI PkgConfig::PNG OpenSSL::Crypto nlohmann_json::nlohmann_json)

configure_file(${CMAKE_SOURCE_DIR}/config/app_config.hpp ${GENERATED_DIR}/app_config.hpp COPYONLY)

file(GLOB_RECURSE TALLOWMERE_DIST_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/dist/*)
file(GLOB_RECURSE TALLOWMERE_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*)
set(TALLOWMERE_EMBEDDED ${GENERATED_DIR}/embedded_assets.cpp)
add_custom_command(
  OUTPUT ${TALLOWMERE_EMBEDDED}
  COMMAND assetgen
    --config ${CMAKE_SOURCE_DIR}/config/tallowmere.json
    --dist ${CMAKE_SOURCE_DIR}/dist
    --web-host ${TALLOWMERE_WEB_HOST}
    --support-email ${TALLOWMERE_SUPPORT_EMAIL}
    --pubkey ${TALLOWMERE_UPDATE_PUBKEY}
    --out ${TALLOWMERE_EMBEDDED}
  DEPENDS assetgen ${TALLOWMERE_DIST_FILES} ${TALLOWMERE_CONFIG_FILES}
  COMMENT "Embedding the configuration and the page folder"
  VERBATIM)

add_library(tm_assets STATIC ${TALLOWMERE_EMBEDDED})
target_include_directories(tm_assets PUBLIC ${GENERATED_DIR})

# The core serves the embedded pages (Brotli streams) out of that table.
target_link_libraries(tm_core PUBLIC tm_assets PkgConfig::BROTLI)
