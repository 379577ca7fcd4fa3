# The update tests serve the manifest and the package over https on loopback
# with cpp-httplib. Their targets exist only once tests/ has been read.
function(tm_link_update_https_tests)
  foreach(target test_main_update_https_test test_main_update_restart_test)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE PkgConfig::HTTPLIB)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tm_link_update_https_tests)
