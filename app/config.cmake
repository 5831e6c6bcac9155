# Configuration, service addresses, compiled-in secrets and the log's file backend
# (included by app/CMakeLists.txt into target oxla_app).

# Debian's spdlog is the compiled library over the packaged fmt (SPDLOG_FMT_EXTERNAL);
# its imported target brings both.
find_package(spdlog REQUIRED)

# The product version that GetExeVersion reports: four numbers 0-65535 joined by ".".
# Empty means the program carries no version (the version check then never offers an update).
set(OXLA_PRODUCT_VERSION "1.0.0.0" CACHE STRING "Product version of OxlaForm (a.b.c.d)")

target_sources(oxla_app PRIVATE
  ini_read.cpp
  client_config.cpp
  service_domains.cpp
  client_secrets.cpp
)
# Only client_config.cpp needs the version, so a new version rebuilds one file.
set_property(SOURCE client_config.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "OXLA_PRODUCT_VERSION=\"${OXLA_PRODUCT_VERSION}\"")
target_link_libraries(oxla_app PRIVATE compat_win32_profile spdlog::spdlog)

oxla_add_gtest(oxla_app_config_tests
  SOURCES
    client_log_test.cpp
    client_config_test.cpp
    service_domains_test.cpp
    client_secrets_test.cpp
  LIBS oxla_app compat_diag compat_threadcheck compat_uikit)
