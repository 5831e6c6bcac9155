# The updater window, its download thread and its decisions (included by app/CMakeLists.txt).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(oxla_app_updater STATIC
  # Settings, end decisions, checksum and install command (plain functions)
  updater_logic.cpp
  # The libcurl download thread
  updater_download.cpp
  # The window
  updater_window.cpp
)
target_include_directories(oxla_app_updater PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(oxla_app_updater
  PUBLIC oxla_app compat_uikit compat_threadcheck compat_win32_core
  PRIVATE oxla_app_http oxla_app_requests oxla_app_manager compat_win32_shell
          compat_win32_system compat_curlsocket compat_curllazy OpenSSL::Crypto)

if(OXLA_BUILD_TESTS)
  # Against the stand-in's update routes on 127.0.0.1, with the client's skin archive.
  find_program(OXLA_UPDATER_SHA256SUM sha256sum REQUIRED)
  oxla_add_gtest(oxla_app_updater_tests THREADED
    SOURCES updater_test.cpp
    LIBS oxla_app_updater oxla_app oxla_app_http oxla_skin standin_core compat_uikit_testdriver
         compat_win32_shell_fake compat_win32_core compat_win32_system)
  oxla_embed_skin(oxla_app_updater_tests FOLDER ${PROJECT_SOURCE_DIR}/skin/ui)
  # The installer's last step: a program that writes the descriptors it was started with.
  add_dependencies(oxla_app_updater_tests oxla_shell_argv_writer)
  target_compile_definitions(oxla_app_updater_tests PRIVATE
    OXLA_SHA256SUM="${OXLA_UPDATER_SHA256SUM}"
    OXLA_ARGV_WRITER="$<TARGET_FILE:oxla_shell_argv_writer>")
endif()

if(OXLA_BUILD_BENCHMARKS)
  # One verified update download (app/updater_benchmark.sh compares it with curl + sha256sum).
  add_executable(updater_benchmark updater_benchmark.cpp)
  target_link_libraries(updater_benchmark PRIVATE oxla_app_updater compat_win32_core
                        compat_curllazy)
endif()
