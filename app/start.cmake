# The client process's start-up and shut-down: the steps from the entry to the message loop and
# back, the version check and the command-line hand-off (included by app/CMakeLists.txt).
add_library(oxla_app_start STATIC
  client_start.cpp
  client_version.cpp
)
target_include_directories(oxla_app_start PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(oxla_app_start
  PUBLIC oxla_app oxla_app_user compat_threadcheck compat_win32_core
  PRIVATE oxla_app_http oxla_app_requests compat_imsdk compat_win32_crash
          compat_win32_desktop compat_win32_shell compat_win32_system compat_uikit oxla_skin
          compat_curllazy compat_pathsearch)

if(OXLA_BUILD_TESTS)
  # Starts, crashes under the crash filter, and is started again by it (client_start_test.cpp).
  add_executable(oxla_client_crash_helper client_crash_helper.cpp)
  target_link_libraries(oxla_client_crash_helper PRIVATE oxla_app_start oxla_app_requests oxla_app)

  oxla_add_gtest(oxla_app_start_tests
    SOURCES
      client_version_test.cpp
      client_start_test.cpp
      client_crash_test.cpp
    LIBS oxla_app_start oxla_app oxla_app_http oxla_client_harness standin_core standin_im
         compat_win32_desktop compat_win32_shell compat_win32_shell_fake compat_win32_profile
         compat_win32_system)
  add_dependencies(oxla_app_start_tests oxla_tools_http oxla_client_crash_helper)
  target_compile_definitions(oxla_app_start_tests PRIVATE
    OXLA_TOOLS_HTTP_LIBRARY="$<TARGET_FILE:oxla_tools_http>"
    OXLA_CLIENT_CRASH_HELPER="$<TARGET_FILE:oxla_client_crash_helper>"
    OXLA_STANDIN_FIXTURES="${PROJECT_SOURCE_DIR}/tools/standin/fixtures")
endif()
