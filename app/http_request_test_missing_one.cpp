// Test module: the HTTP tools library's names without "nim_http_add_request_cookies_file", so that
// binding must fail; built with OXLA_STUB_ALL_NAMES it has all sixteen. Its init counts its calls
// in the environment variable OXLA_STUB_HTTP_INIT_CALLS, which outlives the module's unloading.
// Nothing else here does anything.
#include <stdlib.h>

#include <string>

#include "httptools/nim_http.h"

extern "C" {
NIM_HTTP_EXPORT void nim_http_init(void) {
    const char* calls = getenv("OXLA_STUB_HTTP_INIT_CALLS");
    const int count = calls == nullptr ? 0 : std::stoi(calls);
    setenv("OXLA_STUB_HTTP_INIT_CALLS", std::to_string(count + 1).c_str(), 1);
}
NIM_HTTP_EXPORT void nim_http_uninit(void) {}
NIM_HTTP_EXPORT bool nim_http_init_log(const char*) {
    return false;
}
NIM_HTTP_EXPORT bool nim_http_is_init_log(void) {
    return false;
}
NIM_HTTP_EXPORT HttpRequestHandle nim_http_create_download_file_request(const char*, const char*,
                                                                        nim_http_response_cb_func,
                                                                        void*) {
    return nullptr;
}
NIM_HTTP_EXPORT HttpRequestHandle nim_http_create_download_file_range_request(
    const char*, const char*, int64_t, nim_http_response_cb_func, void*) {
    return nullptr;
}
NIM_HTTP_EXPORT HttpRequestHandle nim_http_create_request(const char*, const char*, size_t,
                                                          nim_http_response_cb_func, void*) {
    return nullptr;
}
NIM_HTTP_EXPORT bool nim_http_add_request_header(HttpRequestHandle, const char*, const char*) {
    return false;
}
NIM_HTTP_EXPORT bool nim_http_set_request_progress_cb(HttpRequestHandle,
                                                      nim_http_request_progress_cb_func, void*) {
    return false;
}
NIM_HTTP_EXPORT bool nim_http_set_request_method_as_post(HttpRequestHandle) {
    return false;
}
NIM_HTTP_EXPORT bool nim_http_set_timeout(HttpRequestHandle, int) {
    return false;
}
NIM_HTTP_EXPORT bool nim_http_set_proxy(HttpRequestHandle, int, const char*, int, const char*,
                                        const char*) {
    return false;
}
NIM_HTTP_EXPORT HttpRequestID nim_http_post_request(HttpRequestHandle) {
    return 0;
}
NIM_HTTP_EXPORT void nim_http_remove_request(HttpRequestID) {}
NIM_HTTP_EXPORT bool nim_http_add_request_cookies(HttpRequestHandle, const char*, const char*) {
    return false;
}
#ifdef OXLA_STUB_ALL_NAMES
NIM_HTTP_EXPORT bool nim_http_add_request_cookies_file(HttpRequestHandle, const char*) {
    return false;
}
#endif
}
