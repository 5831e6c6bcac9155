# The per-user database's page codec (included by app/CMakeLists.txt): a VFS shim over "unix"
# that stores every page of a keyed SQLite file enciphered, with sqlite3_key / sqlite3_rekey
# and the key pragmas. Debian's SQLite has no codec hook, hence the VFS.
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(oxla_app_codec STATIC
  # Password to key (MD5, RC4), page key and page vector
  db_codec_key.cpp
  # AES-128-CBC page cipher, random-key stream cipher, codec state and page hook
  db_codec_cipher.cpp
  # The same page deciphering with the processor's AES instructions, where it has them
  db_codec_aesni.cpp
  # Deciphered pages kept while the file holds the same bytes
  db_codec_cache.cpp
  # The VFS shim and its registration
  db_codec_vfs.cpp
  # sqlite3_key, sqlite3_rekey, sqlite3CodecGetKey
  db_codec_api.cpp
  # PRAGMA key / hexkey / rekey / hexrekey, WAL refusal
  db_codec_pragma.cpp
)
target_include_directories(oxla_app_codec PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(oxla_app_codec
  PUBLIC SQLite::SQLite3
  PRIVATE OpenSSL::Crypto oxla_app)

# The tests reach the internal header (OpenSSL types) and check against libcrypto directly.
oxla_add_gtest(oxla_app_codec_tests THREADED
  SOURCES
    db_codec_key_test.cpp
    db_codec_cipher_test.cpp
    db_codec_vfs_test.cpp
    db_codec_api_test.cpp
  LIBS oxla_app_codec oxla_app_testing OpenSSL::Crypto)

if(OXLA_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  add_executable(oxla_app_codec_benchmark db_codec_benchmark.cpp)
  target_link_libraries(oxla_app_codec_benchmark PRIVATE oxla_app_codec benchmark::benchmark oxla_bench_support)
endif()
