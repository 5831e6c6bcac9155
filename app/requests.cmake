# Service requests: the HTTP request layer over the HTTP tools library (bound at run time), request
# signing and URL encoding, page opening, statistics reports and the player launch. Included by
# app/CMakeLists.txt; a target of its own so that jsoncpp, the managers and the shell stay out of
# the base utilities.
find_package(OpenSSL REQUIRED)

# The request layer itself: binding the library, HttpRequest, result delivery, the recipes, log
# redaction and signing. It knows nothing of the signed-in user: the ticket comes from the caller
# or from the ticket source that start-up installs.
add_library(oxla_app_http STATIC
  http_request.cpp
  log_redaction.cpp
  request_signing.cpp
)
target_include_directories(oxla_app_http PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}
  # Only the header: the library itself is loaded by name at run time, never linked.
  $<TARGET_PROPERTY:oxla_tools_http,INTERFACE_INCLUDE_DIRECTORIES>
)
target_link_libraries(oxla_app_http
  PUBLIC oxla_app JsonCpp::JsonCpp compat_jsonsafe compat_threadcheck compat_win32_core
         compat_win32_shell
  PRIVATE OpenSSL::Crypto
)

# Page opening, statistics and the player launch: callers of the request layer that read the
# signed-in user.
add_library(oxla_app_requests STATIC
  page_open.cpp
  signon_page.cpp
  stats_requests.cpp
  player_launch.cpp
)
target_link_libraries(oxla_app_requests
  PUBLIC oxla_app_http oxla_app oxla_app_manager oxla_app_user compat_win32_core
         compat_win32_shell
  PRIVATE compat_pathsearch
)

if(OXLA_BUILD_TESTS)
  # The test server: cpp-httplib on 127.0.0.1.
  pkg_check_modules(OXLA_REQUESTS_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

  # The HTTP tools library without one of its sixteen names, beside the test program so that
  # its Windows name is found by the module-name rule.
  add_library(OxlaToolsHttpMissingOne MODULE http_request_test_missing_one.cpp)
  target_include_directories(OxlaToolsHttpMissingOne PRIVATE
    $<TARGET_PROPERTY:oxla_tools_http,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(OxlaToolsHttpMissingOne PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/requests_tests)
  # The same names with all sixteen present.
  add_library(OxlaToolsHttpStub MODULE http_request_test_missing_one.cpp)
  target_include_directories(OxlaToolsHttpStub PRIVATE
    $<TARGET_PROPERTY:oxla_tools_http,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(OxlaToolsHttpStub PRIVATE OXLA_STUB_ALL_NAMES)

  oxla_add_gtest(oxla_app_requests_tests
    SOURCES
      log_redaction_test.cpp
      request_signing_test.cpp
      http_request_test.cpp
      http_tools_init_test.cpp
      http_request_e2e_test.cpp
      requests_standin_test.cpp
      page_open_test.cpp
      signon_page_test.cpp
      stats_requests_test.cpp
      player_launch_test.cpp
    LIBS oxla_app_requests oxla_app oxla_app_manager oxla_app_user compat_win32_shell_fake
         compat_win32_registry PkgConfig::OXLA_REQUESTS_HTTPLIB oxla_test_httpserver JsonCpp::JsonCpp
         standin_core oxla_test_support oxla_app_testing compat_pathsearch
  )
  set_target_properties(oxla_app_requests_tests PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/requests_tests)
  # The library is loaded at run time; the fake player is started by the player launch.
  add_dependencies(oxla_app_requests_tests oxla_tools_http OxlaToolsHttpMissingOne
                   OxlaToolsHttpStub oxla_shell_argv_writer)
  target_compile_definitions(oxla_app_requests_tests PRIVATE
    OXLA_TOOLS_HTTP_LIBRARY="$<TARGET_FILE:oxla_tools_http>"
    OXLA_STUB_HTTP_MISSING_ONE="$<TARGET_FILE:OxlaToolsHttpMissingOne>"
    OXLA_STUB_HTTP_ALL_NAMES="$<TARGET_FILE:OxlaToolsHttpStub>"
    OXLA_ARGV_WRITER="$<TARGET_FILE:oxla_shell_argv_writer>")
endif()

# Log redaction and reply parsing over hostile texts; the corpus replays as ordinary tests in
# every build.
oxla_add_fuzzer(log_redaction_fuzzer
  SOURCES log_redaction_fuzzer.cpp
  LIBS oxla_app_http
  CORPUS testdata/log_redaction_corpus)
