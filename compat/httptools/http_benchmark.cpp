// Throughput of the HTTP tools library, one workload per run, to be timed from outside against
// the curl command line doing the same (see benchmark.sh). Not a test: run it in a release build.
//
//   oxla_http_benchmark download URL FILE    one download request to FILE
//   oxla_http_benchmark requests URL COUNT   COUNT GET requests posted at once, each reply kept
//   oxla_http_benchmark version URL CA PATH  one GET as the client's version check sends it, with
//                                            CA as the CA file ("-": the default) and PATH "own"
//                                            (the library's own client) or "libcurl" (the same
//                                            request with a progress callback, which libcurl
//                                            carries); for callgrind and fault counts
//
// Exits 1 when a request fails or a reply is not a 2xx, so a broken run is never timed as fast.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "httptools/nim_http.h"

namespace {

// Counts completions; the main thread waits until all have come.
struct Tally {
    std::mutex mutex;
    std::condition_variable all_done;
    long expected = 0;  // guarded by mutex
    long done = 0;      // guarded by mutex
    long failed = 0;    // guarded by mutex
    size_t bytes = 0;   // guarded by mutex
};

void OnResponse(void* user_data, bool ok, int code, const char* content) {
    auto* tally = static_cast<Tally*>(user_data);
    const size_t length = std::char_traits<char>::length(content);
    std::lock_guard<std::mutex> lock(tally->mutex);
    tally->failed += !ok || code < 200 || code > 299;
    tally->bytes += length;
    if (++tally->done == tally->expected) {
        tally->all_done.notify_all();
    }
}

int WaitAll(Tally& tally, const char* what) {
    std::unique_lock<std::mutex> lock(tally.mutex);
    tally.all_done.wait(lock, [&] { return tally.done == tally.expected; });
    if (tally.failed != 0) {
        std::fprintf(stderr, "%s: %ld of %ld requests failed\n", what, tally.failed, tally.done);
        return 1;
    }
    return 0;
}

int Download(const char* url, const char* file) {
    Tally tally;
    tally.expected = 1;
    HttpRequestHandle handle =
        nim_http_create_download_file_request(url, file, &OnResponse, &tally);
    if (handle == nullptr || nim_http_post_request(handle) == 0) {
        return 1;
    }
    return WaitAll(tally, "download");
}

int Requests(const char* url, long count) {
    Tally tally;
    tally.expected = count;
    for (long i = 0; i < count; ++i) {
        HttpRequestHandle handle = nim_http_create_request(url, "", 0, &OnResponse, &tally);
        if (handle == nullptr || nim_http_post_request(handle) == 0) {
            return 1;
        }
    }
    return WaitAll(tally, "requests");
}

void IgnoreProgress(void*, double, double, double, double) {}

int Version(const char* url, const std::string& ca_file, const std::string& path) {
    if (ca_file != "-" && !nim_http_set_ca_file(ca_file.c_str())) {
        return 1;
    }
    Tally tally;
    tally.expected = 1;
    HttpRequestHandle handle = nim_http_create_request(url, "", 0, &OnResponse, &tally);
    if (handle == nullptr ||
        !nim_http_add_request_header(handle, "Content-Type", "application/x-www-form-urlencoded") ||
        !nim_http_add_request_header(handle, "Methord", "get") ||
        !nim_http_add_request_header(handle, "charset", "utf-8") ||
        (path == "libcurl" && !nim_http_set_request_progress_cb(handle, &IgnoreProgress, nullptr)) ||
        nim_http_post_request(handle) == 0) {
        return 1;
    }
    return WaitAll(tally, "version");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[1]) == "version")) {
        std::fprintf(stderr,
                     "usage: %s download URL FILE | requests URL COUNT | version URL CA own|libcurl\n",
                     argv[0]);
        return 2;
    }
    nim_http_init();
    const std::string mode = argv[1];
    int rc = 2;
    if (mode == "download") {
        rc = Download(argv[2], argv[3]);
    } else if (mode == "requests") {
        rc = Requests(argv[2], std::strtol(argv[3], nullptr, 10));
    } else if (mode == "version" && argc == 5) {
        rc = Version(argv[2], argv[3], argv[4]);
    }
    nim_http_uninit();
    return rc;
}
