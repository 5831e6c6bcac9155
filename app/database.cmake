# The signed-in user's encrypted database: download records and settings (CDbManager and the
# ndb:: connection and statement classes). Included by app/CMakeLists.txt; a target of its
# own so that the page codec and SQLite stay out of the base utilities.
find_package(SQLite3 REQUIRED)

add_library(oxla_app_database STATIC
  db_manager.cpp
  sqlite_db.cpp
)
target_include_directories(oxla_app_database PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(oxla_app_database
  PUBLIC oxla_app
  PRIVATE oxla_app_codec SQLite::SQLite3 compat_win32_system
)

oxla_add_gtest(oxla_app_database_tests THREADED
  SOURCES db_manager_test.cpp
  LIBS oxla_app_database oxla_app_codec oxla_app SQLite::SQLite3 compat_win32_system
)
