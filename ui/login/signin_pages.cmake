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
  # SMS verification and mobile binding
  ${CMAKE_CURRENT_LIST_DIR}/sms_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binding_controller.cpp
  # QR-code sign-in: requests and replies, the status poller, the control's logic
  ${CMAKE_CURRENT_LIST_DIR}/qr_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_controller.cpp
)
target_include_directories(oxla_ui_login_pages PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(oxla_ui_login_pages
  PUBLIC oxla_app oxla_app_http oxla_app_manager compat_uikit compat_win32_core
         compat_threadcheck
  PRIVATE compat_imsdk JsonCpp::JsonCpp)
