// The libcurl functions the project calls, each forwarded to the loaded library (loader.h), or
// failing the way libcurl's own failures do when it could not be loaded. The variadic ones pass
// their one argument on by the type the option number gives it.
#include <stdarg.h>

#include "loader.h"

// These definitions keep libcurl's own signatures, whose last named parameter before the `...`
// is an enum (CURLoption ...), as libcurl's definitions have it. Clang warns that va_start after
// a parameter of a promotable type is undefined; the enums are int-sized, so nothing is promoted.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

using curllazy::Load;

// The text of every code when libcurl is missing (its own texts are in the library).
constexpr char kUnavailable[] = "libcurl could not be loaded";

// A function pointer of any type, as a variadic argument carries it.
using AnyFunction = void (*)();

// An option's argument type: libcurl numbers its options from a multiple of 10000 that
// names the type (CURLOPTTYPE_LONG, _OBJECTPOINT and its aliases, _FUNCTIONPOINT, _OFF_T, _BLOB).
int OptionTypeClass(int option) {
    return option / 10000 * 10000;
}

}  // namespace

// Returns the loaded function's result, or `failure` without the library.
#define CURLLAZY_FORWARD(name, failure, ...)         \
    const auto real = Load().name;                   \
    return real != nullptr ? real(__VA_ARGS__) : failure

extern "C" {

CURLcode curl_global_init(long flags) {
    return curllazy::GlobalInit(flags);
}

void curl_global_cleanup(void) {
    curllazy::GlobalCleanup();
}

CURL* curl_easy_init(void) {
    CURLLAZY_FORWARD(curl_easy_init, nullptr);
}

void curl_easy_cleanup(CURL* curl) {
    if (curl == nullptr) {
        return;  // nothing of libcurl's to clean up: no reason to load it
    }
    if (const auto real = Load().curl_easy_cleanup) {
        real(curl);
    }
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    const auto real = Load().curl_easy_setopt;
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_UNKNOWN_OPTION;  // libcurl's answer to an option it does not know
    va_list args;
    va_start(args, option);
    switch (OptionTypeClass(option)) {
        case CURLOPTTYPE_LONG:
            result = real(curl, option, va_arg(args, long));
            break;
        case CURLOPTTYPE_OBJECTPOINT:  // also _STRINGPOINT, _SLISTPOINT, _CBPOINT
            result = real(curl, option, va_arg(args, void*));
            break;
        case CURLOPTTYPE_FUNCTIONPOINT:
            result = real(curl, option, va_arg(args, AnyFunction));
            break;
        case CURLOPTTYPE_OFF_T:
            result = real(curl, option, va_arg(args, curl_off_t));
            break;
        case CURLOPTTYPE_BLOB:
            result = real(curl, option, va_arg(args, curl_blob*));
            break;
        default:
            break;
    }
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const auto real = Load().curl_easy_getinfo;
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    // Every type under CURLINFO_TYPEMASK (long, double, string, list, socket, off_t) is
    // answered through a pointer to it.
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return real(curl, info, out);
}

CURLcode curl_easy_perform(CURL* curl) {
    CURLLAZY_FORWARD(curl_easy_perform, CURLE_FAILED_INIT, curl);
}

void curl_easy_reset(CURL* curl) {
    if (const auto real = Load().curl_easy_reset) {
        real(curl);
    }
}

CURL* curl_easy_duphandle(CURL* curl) {
    CURLLAZY_FORWARD(curl_easy_duphandle, nullptr, curl);
}

CURLcode curl_easy_pause(CURL* curl, int bitmask) {
    CURLLAZY_FORWARD(curl_easy_pause, CURLE_FAILED_INIT, curl, bitmask);
}

const char* curl_easy_strerror(CURLcode code) {
    CURLLAZY_FORWARD(curl_easy_strerror, kUnavailable, code);
}

char* curl_easy_escape(CURL* curl, const char* string, int length) {
    CURLLAZY_FORWARD(curl_easy_escape, nullptr, curl, string, length);
}

char* curl_easy_unescape(CURL* curl, const char* string, int length, int* outlength) {
    CURLLAZY_FORWARD(curl_easy_unescape, nullptr, curl, string, length, outlength);
}

CURLM* curl_multi_init(void) {
    CURLLAZY_FORWARD(curl_multi_init, nullptr);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    CURLLAZY_FORWARD(curl_multi_cleanup, CURLM_INTERNAL_ERROR, multi);
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    const auto real = Load().curl_multi_setopt;
    if (real == nullptr) {
        return CURLM_INTERNAL_ERROR;
    }
    CURLMcode result = CURLM_UNKNOWN_OPTION;
    va_list args;
    va_start(args, option);
    switch (OptionTypeClass(option)) {
        case CURLOPTTYPE_LONG:
            result = real(multi, option, va_arg(args, long));
            break;
        case CURLOPTTYPE_OBJECTPOINT:
            result = real(multi, option, va_arg(args, void*));
            break;
        case CURLOPTTYPE_FUNCTIONPOINT:
            result = real(multi, option, va_arg(args, AnyFunction));
            break;
        case CURLOPTTYPE_OFF_T:
            result = real(multi, option, va_arg(args, curl_off_t));
            break;
        default:
            break;
    }
    va_end(args);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    CURLLAZY_FORWARD(curl_multi_add_handle, CURLM_INTERNAL_ERROR, multi, curl);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    CURLLAZY_FORWARD(curl_multi_remove_handle, CURLM_INTERNAL_ERROR, multi, curl);
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    CURLLAZY_FORWARD(curl_multi_perform, CURLM_INTERNAL_ERROR, multi, running);
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* numfds) {
    CURLLAZY_FORWARD(curl_multi_poll, CURLM_INTERNAL_ERROR, multi, extra_fds, extra_nfds,
                     timeout_ms, numfds);
}

CURLMcode curl_multi_wait(CURLM* multi, curl_waitfd extra_fds[], unsigned int extra_nfds,
                          int timeout_ms, int* numfds) {
    CURLLAZY_FORWARD(curl_multi_wait, CURLM_INTERNAL_ERROR, multi, extra_fds, extra_nfds,
                     timeout_ms, numfds);
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    CURLLAZY_FORWARD(curl_multi_wakeup, CURLM_INTERNAL_ERROR, multi);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
    CURLLAZY_FORWARD(curl_multi_info_read, nullptr, multi, msgs_in_queue);
}

CURLMcode curl_multi_timeout(CURLM* multi, long* milliseconds) {
    CURLLAZY_FORWARD(curl_multi_timeout, CURLM_INTERNAL_ERROR, multi, milliseconds);
}

CURLMcode curl_multi_fdset(CURLM* multi, fd_set* read_fd_set, fd_set* write_fd_set,
                           fd_set* exc_fd_set, int* max_fd) {
    CURLLAZY_FORWARD(curl_multi_fdset, CURLM_INTERNAL_ERROR, multi, read_fd_set, write_fd_set,
                     exc_fd_set, max_fd);
}

const char* curl_multi_strerror(CURLMcode code) {
    CURLLAZY_FORWARD(curl_multi_strerror, kUnavailable, code);
}

CURLSH* curl_share_init(void) {
    CURLLAZY_FORWARD(curl_share_init, nullptr);
}

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
    const auto real = Load().curl_share_setopt;
    if (real == nullptr) {
        return CURLSHE_NOT_BUILT_IN;
    }
    // The share options carry no type in their numbers: each is named.
    CURLSHcode result = CURLSHE_BAD_OPTION;
    va_list args;
    va_start(args, option);
    switch (option) {
        case CURLSHOPT_SHARE:
        case CURLSHOPT_UNSHARE:
            result = real(share, option, va_arg(args, int));  // a curl_lock_data, read as int
            break;
        case CURLSHOPT_LOCKFUNC:
            result = real(share, option, va_arg(args, curl_lock_function));
            break;
        case CURLSHOPT_UNLOCKFUNC:
            result = real(share, option, va_arg(args, curl_unlock_function));
            break;
        case CURLSHOPT_USERDATA:
            result = real(share, option, va_arg(args, void*));
            break;
        default:
            break;
    }
    va_end(args);
    return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
    CURLLAZY_FORWARD(curl_share_cleanup, CURLSHE_NOT_BUILT_IN, share);
}

const char* curl_share_strerror(CURLSHcode code) {
    CURLLAZY_FORWARD(curl_share_strerror, kUnavailable, code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* data) {
    CURLLAZY_FORWARD(curl_slist_append, nullptr, list, data);
}

void curl_slist_free_all(curl_slist* list) {
    if (list == nullptr) {
        return;
    }
    if (const auto real = Load().curl_slist_free_all) {
        real(list);
    }
}

CURLU* curl_url(void) {
    CURLLAZY_FORWARD(curl_url, nullptr);
}

void curl_url_cleanup(CURLU* handle) {
    if (handle == nullptr) {
        return;
    }
    if (const auto real = Load().curl_url_cleanup) {
        real(handle);
    }
}

CURLU* curl_url_dup(CURLU* in) {
    CURLLAZY_FORWARD(curl_url_dup, nullptr, in);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    CURLLAZY_FORWARD(curl_url_get, CURLUE_BAD_HANDLE, handle, what, part, flags);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    CURLLAZY_FORWARD(curl_url_set, CURLUE_BAD_HANDLE, handle, what, part, flags);
}

const char* curl_url_strerror(CURLUcode code) {
    CURLLAZY_FORWARD(curl_url_strerror, kUnavailable, code);
}

void curl_free(void* p) {
    if (p == nullptr) {
        return;
    }
    if (const auto real = Load().curl_free) {
        real(p);
    }
}

char* curl_version(void) {
    static char unavailable[] = "libcurl/unavailable";
    CURLLAZY_FORWARD(curl_version, unavailable);
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
    // Callers read the answer without checking it: without the library, one that names no
    // version, feature or protocol.
    static const char* const noProtocols[] = {nullptr};
    static curl_version_info_data unavailable = [] {
        curl_version_info_data data{};
        data.age = CURLVERSION_FIRST;
        data.version = "unavailable";
        data.host = "";
        data.protocols = noProtocols;
        return data;
    }();
    CURLLAZY_FORWARD(curl_version_info, &unavailable, stamp);
}

}  // extern "C"
