// The library as a program that loads it for a while uses it: loaded by path, started, used,
// stopped and unloaded, after which nothing it allocated may remain (LeakSanitizer checks that in
// the sanitizer build). This program does not link the library, so dlclose really unmaps it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "httptools/nim_http.h"
#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

bool IsMapped(const std::string& path) {
    return oxla_testing::ReadFile("/proc/self/maps").value_or("").find(path) != std::string::npos;
}

template <class Function>
Function Bind(void* library, const char* name) {
    void* symbol = ::dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<Function>(symbol);
}

void OnResponse(void* user_data, bool ok, int code, const char*) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(code, 200);
    static_cast<oxla_testing::BoundedEvent*>(user_data)->Signal();
}

// One load of the library: settings, a served request, uninit, a second init whose pool serves
// another request, uninit again, unload.
void UseOnce(const std::string& url, const oxla_testing::TempDir& dir) {
    void* library = ::dlopen(OXLA_TOOLS_HTTP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto init = Bind<nim_http_init_func>(library, "nim_http_init");
    auto uninit = Bind<nim_http_uninit_func>(library, "nim_http_uninit");
    auto init_log = Bind<nim_http_init_log_func>(library, "nim_http_init_log");
    auto create = Bind<nim_http_create_request_func>(library, "nim_http_create_request");
    auto post = Bind<nim_http_post_request_func>(library, "nim_http_post_request");
    using SetCaFile = bool (*)(const char*);
    auto set_ca_file = Bind<SetCaFile>(library, "nim_http_set_ca_file");

    // A CA path longer than any short-string buffer, and an open log: both live on the heap.
    const std::string ca = dir.Path("a-certificate-bundle-with-a-long-name.pem");
    ASSERT_TRUE(oxla_testing::WriteFile(ca, ""));
    ASSERT_TRUE(set_ca_file(ca.c_str()));
    ASSERT_TRUE(init_log(dir.Path("requests.log").c_str()));
    for (int round = 0; round < 2; ++round) {
        init();
        oxla_testing::BoundedEvent done;
        HttpRequestHandle request = create(url.c_str(), "", 0, &OnResponse, &done);
        ASSERT_NE(request, nullptr) << "round " << round;
        ASSERT_NE(post(request), 0);
        done.WaitFor(1, "the request's completion in round " + std::to_string(round));
        uninit();
    }
    ASSERT_EQ(::dlclose(library), 0) << ::dlerror();
}

TEST(NimHttpUnload, UninitAndUnloadLeaveNothingAllocated) {
    httplib::Server server;
    server.Get("/ok", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fine", "text/plain");
    });
    oxla_testing::BackgroundServer serving(server);
    ASSERT_GT(serving.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(serving.Port()) + "/ok";
    oxla_testing::TempDir dir("oxla_httptools_unload");

    UseOnce(url, dir);
    ASSERT_FALSE(IsMapped(OXLA_TOOLS_HTTP_LIBRARY)) << "dlclose kept the library loaded";
    UseOnce(url, dir);  // a fresh load starts from nothing again
    ASSERT_FALSE(IsMapped(OXLA_TOOLS_HTTP_LIBRARY));
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer's report is above";
#endif
}

}  // namespace
