# The sign-in window's pages beside the window itself: SMS verification and mobile binding, the
# QR-code control with its poller, the remembered-users drop-down and the sign-in animation.
# Each page is a controller over plain logic with a narrow host interface the window implements.
# Included by ui/login/CMakeLists.txt.
add_library(oxla_ui_login_pages STATIC
  # Completions to the UI thread; the pages' timers
  ${CMAKE_CURRENT_LIST_DIR}/sms_ui_forwarder.cpp
  # Sign-on requests, replies, checks and countdowns
  ${CMAKE_CURRENT_LIST_DIR}/sms_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sms_page_plumbing.cpp
  # SMS verification and mobile binding
  ${CMAKE_CURRENT_LIST_DIR}/sms_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binding_controller.cpp
  # QR-code sign-in: requests and replies, the status poller, the control's logic
  ${CMAKE_CURRENT_LIST_DIR}/qr_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_controller.cpp
  # The QR-code control filling its children
  ${CMAKE_CURRENT_LIST_DIR}/qr_panel.cpp
  # Remembered-users drop-down: placement and form filling, the window
  ${CMAKE_CURRENT_LIST_DIR}/userlist_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/userlist_window.cpp
  # The sign-in animation
  ${CMAKE_CURRENT_LIST_DIR}/animation_play.cpp
)
target_include_directories(oxla_ui_login_pages PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(oxla_ui_login_pages
  PUBLIC oxla_app oxla_app_http oxla_app_manager compat_uikit compat_win32_core
         compat_threadcheck
  PRIVATE compat_imsdk JsonCpp::JsonCpp)

if(OXLA_BUILD_TESTS)
  # Logic and the poller on their own; the stand-in's signature verifier checks the bodies.
  oxla_add_gtest(oxla_ui_login_pages_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/sms_logic_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/qr_poller_test.cpp
    LIBS oxla_ui_login_pages oxla_app standin_core)

  # The controls in kit windows built from the client's skin.
  oxla_add_gtest(oxla_ui_login_pages_window_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signin_pages_window_test.cpp
    LIBS oxla_ui_login_pages compat_uikit_testdriver oxla_app oxla_app_manager
         compat_win32_desktop compat_win32_shell)
  oxla_embed_client_skin(oxla_ui_login_pages_window_tests)

  # The pages in a client process: harness UI thread, stand-in, IM SDK download, manual clocks.
  oxla_add_gtest(oxla_ui_login_pages_e2e_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/signin_pages_e2e_test.cpp
    LIBS oxla_ui_login_pages oxla_client_harness standin_core standin_im compat_imsdk oxla_app)
  add_dependencies(oxla_ui_login_pages_e2e_tests oxla_tools_http)
  target_compile_definitions(oxla_ui_login_pages_e2e_tests PRIVATE
    OXLA_TOOLS_HTTP_LIBRARY="$<TARGET_FILE:oxla_tools_http>")
endif()
