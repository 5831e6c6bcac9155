# The sign-in window's pages joined to the window: SignInPageSet implements the window's page
# interface over the SMS, binding, QR, drop-down and animation controllers. Included by
# ui/login/CMakeLists.txt after both libraries exist.
add_library(oxla_ui_login_wired STATIC ${CMAKE_CURRENT_LIST_DIR}/signin_page_set.cpp)
target_include_directories(oxla_ui_login_wired PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(oxla_ui_login_wired
  PUBLIC oxla_ui_login oxla_ui_login_pages compat_threadcheck
  PRIVATE oxla_ui_controls oxla_app oxla_app_manager compat_win32_core)

if(OXLA_BUILD_TESTS)
  # The real window with its real pages in the client harness, against the stand-in's roads.
  oxla_add_gtest(oxla_ui_login_wired_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signin_page_set_test.cpp
    LIBS oxla_ui_login_wired oxla_ui_login oxla_ui_login_pages oxla_ui_controls
         oxla_client_harness oxla_display_input standin_core standin_im oxla_skin compat_uikit
         compat_uikit_testdriver compat_imsdk oxla_app oxla_app_http oxla_app_user
         oxla_app_manager compat_win32_shell compat_win32_profile JsonCpp::JsonCpp)
  oxla_embed_client_skin(oxla_ui_login_wired_tests)
  add_dependencies(oxla_ui_login_wired_tests oxla_tools_http)
  target_compile_definitions(oxla_ui_login_wired_tests PRIVATE
    OXLA_TOOLS_HTTP_LIBRARY="$<TARGET_FILE:oxla_tools_http>"
    OXLA_STANDIN_FIXTURES="${PROJECT_SOURCE_DIR}/tools/standin/fixtures")
endif()
