// Internal to compat/curllazy: the real libcurl's functions, looked up once, and the global
// init calls recorded until the load. Any thread.
#pragma once

#include <curl/curl.h>

namespace curllazy {

// Every libcurl function this library forwards (entry_points.cpp defines one of each).
#define CURLLAZY_ENTRY_POINTS(X)                                                              \
    X(curl_global_init) X(curl_global_cleanup)                                                \
    X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo)           \
    X(curl_easy_perform) X(curl_easy_reset) X(curl_easy_duphandle) X(curl_easy_pause)         \
    X(curl_easy_strerror) X(curl_easy_escape) X(curl_easy_unescape)                           \
    X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_setopt) X(curl_multi_add_handle)    \
    X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_wait)   \
    X(curl_multi_wakeup) X(curl_multi_info_read) X(curl_multi_timeout) X(curl_multi_fdset)    \
    X(curl_multi_strerror)                                                                    \
    X(curl_share_init) X(curl_share_setopt) X(curl_share_cleanup) X(curl_share_strerror)      \
    X(curl_slist_append) X(curl_slist_free_all)                                               \
    X(curl_url) X(curl_url_cleanup) X(curl_url_dup) X(curl_url_get) X(curl_url_set)          \
    X(curl_url_strerror)                                                                      \
    X(curl_free) X(curl_version) X(curl_version_info)

// The loaded library's functions, typed by <curl/curl.h>'s declarations; null where the
// library or that function is missing.
struct EntryPoints {
#define CURLLAZY_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    CURLLAZY_ENTRY_POINTS(CURLLAZY_DECLARE_ENTRY)
#undef CURLLAZY_DECLARE_ENTRY
};

// Loads libcurl on the first call (once for the process; other threads wait for it), runs the
// global inits recorded before it, and returns the functions. Never fails: a missing library
// leaves every entry null (and is reported once).
const EntryPoints& Load();

// curl_global_init: recorded (CURLE_OK) before the load, forwarded after it, CURLE_FAILED_INIT
// when the load failed. Does not load.
CURLcode GlobalInit(long flags);

// curl_global_cleanup: undoes one recorded init before the load, forwarded after it. Does not
// load.
void GlobalCleanup();

}  // namespace curllazy
