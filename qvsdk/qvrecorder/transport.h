// What every libcurl transfer of the kit shares: the process-wide scheme and trust settings,
// the options that keep transfers to http and https (also after redirects) with TLS
// verification on, and the mapping of libcurl's and the server's failures to the kit's codes.
// The settings may be changed from any thread; a transfer reads them when it is made.
#pragma once

#include <curl/curl.h>

#include <string>

#include "qvbase/qvresult.h"

namespace qvrecorder {

struct TransportSettings {
    std::string scheme = "https";  // of the addresses the library builds itself
    std::string caFile;            // empty: the system's trusted certificates
};

// "http" or "https" (any case) → 0; anything else QV_ERROR_INVALID_ARG and nothing changes.
QvResult SetScheme(const char* scheme);
// Null or "" restores the system's trust; an unreadable file gives QV_ERROR_FILE_OPEN and nothing
// changes.
QvResult SetCaFile(const char* caFile);
TransportSettings GetTransportSettings();

// True for an absolute http:// or https:// address (scheme in any case).
bool IsHttpUrl(const std::string& url);

// Options of every transfer: the address, only http and https (redirects too, at most 5),
// peer and host verification with the configured trust, a connect time-out, and a transfer
// that fails when fewer than 1 byte a second arrive for `stallSeconds`. With `noDowngrade` an
// https address may only be redirected to https (for addresses that carry secrets).
void ApplyCommonOptions(CURL* easy, const std::string& url, const TransportSettings& settings,
                        long stallSeconds, bool noDowngrade = false);

// libcurl's result → the kit's code (20001..20015, QV_ERROR_TIMEOUT, QV_ERROR_FAILURE).
QvResult MapCurlCode(CURLcode code);
// An HTTP status that is not a success → QV_ERROR_NOT_FOUND for 404 and 410, else QV_ERROR_FAILURE.
QvResult MapHttpStatus(long status);

}  // namespace qvrecorder
