// Test-only, internal to tools/standin: MD5 by the md5sum program (an independent check of the
// stand-in's digests) and a libcurl fetch that keeps what came back; with the shared temporary
// folder and bounded waits. One test owns each object.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <strings.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"

namespace oxla_standin::test {

// The md5sum program's digest of `text`: lower-case hex.
inline std::string Md5ByTool(const std::string& text) {
    // A temporary folder per call holds the text as a file for md5sum to read, so the digest comes
    // from a program that shares no code with the server.
    oxla_testing::TempDir dir("oxla_standin");
    const std::string file = dir.Path("input");
    EXPECT_TRUE(oxla_testing::WriteFile(file, text));
    // OXLA_STANDIN_MD5SUM is the program's path, fixed at build time.
    FILE* pipe = ::popen((std::string(OXLA_STANDIN_MD5SUM) + " " + file).c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run md5sum";
        return std::string();
    }
    char buffer[128] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    EXPECT_TRUE(read);
    return std::string(buffer).substr(0, 32);
}

struct FetchOptions {
    std::string method = "GET";  // "POST" sends `body`
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    std::string cookie;                // "d_t=abc; other=1"
    std::string range;                 // "0-9", "-5", "10-"
    std::string ca_file;               // https: the CA to trust
    bool path_as_is = false;           // send "/../" as written
    // Called on libcurl's thread with the bytes received so far.
    std::function<void(size_t received)> on_body;
};

struct FetchResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> header_lines;

    // The value of the last header of that name, blanks trimmed; empty when absent.
    std::string Header(const std::string& name) const {
        std::string value;
        for (const std::string& line : header_lines) {
            const size_t colon = line.find(':');
            // The colon must sit exactly at the name's length, so "Content-Type" does not match
            // "Content-Type-Extra". Scanning runs to the end, so the last matching line wins. For
            // example, "Content-Type:  text/html\r\n" gives "text/html", and an all-blank value
            // gives "".
            if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
                value = line.substr(colon + 1);
                const size_t first = value.find_first_not_of(" \t");
                const size_t last = value.find_last_not_of(" \t\r\n");
                value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
            }
        }
        return value;
    }
    // True even for a header whose value is empty, which Header() cannot tell from an absent one.
    bool HasHeader(const std::string& name) const {
        for (const std::string& line : header_lines) {
            if (line.size() > name.size() && line[name.size()] == ':' &&
                strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                return true;
            }
        }
        return false;
    }
};

inline FetchResult Fetch(const std::string& url, const FetchOptions& options = {}) {
    static std::once_flag once;
    // curl_global_init must run once before any handle, and Fetch is called from several threads,
    // as in StopEndsDelayedReplies.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    struct Context {
        FetchResult* result;
        const FetchOptions* options;
    };
    FetchResult result;
    Context context{&result, &options};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for timeouts, which it requires when running on more than
    // one thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t count, void* user) -> size_t {
            auto* context = static_cast<Context*>(user);
            context->result->body.append(data, count);
            if (context->options->on_body) {
                context->options->on_body(context->result->body.size());
            }
            return count;
        });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
    curl_easy_setopt(
        curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t count, void* user) -> size_t {
            static_cast<FetchResult*>(user)->header_lines.emplace_back(data, count);
            return count;
        });
    struct curl_slist* headers = nullptr;
    for (const std::string& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    // An empty "Expect:" stops libcurl from sending "Expect: 100-continue" with POST bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (options.method == "POST") {
        // libcurl does not copy POSTFIELDS, so options.body must outlive curl_easy_perform. It
        // does, as a reference held for this call. The explicit size sends bodies containing NUL
        // bytes whole.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body.size()));
    } else if (options.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (options.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
    }
    if (!options.cookie.empty()) {
        curl_easy_setopt(curl, CURLOPT_COOKIE, options.cookie.c_str());
    }
    if (!options.range.empty()) {
        curl_easy_setopt(curl, CURLOPT_RANGE, options.range.c_str());
    }
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
    }
    if (options.path_as_is) {
        curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    }
    // code reports transport failures. status stays 0 when no reply arrived.
    result.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace oxla_standin::test
