// Test fixture base for the local server's tests: starts the server on the test's network
// thread and learns its address, and stops it at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "simplehttpsvr.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

class SimpleHttpSvrServingTest : public tptest::TpNetworkTest {
protected:
    void Serve(const std::string& base, const std::string& rec, bool removeServedMedia,
               const SimpleHttpSvrOptions& options) {
        std::string address;
        ASSERT_EQ(OnNetwork([&] {
                      return CSimpleHttpSvr::Start(address, base, rec, removeServedMedia, "",
                                                   options);
                  }),
                  QV_OK);
        ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
        url = address;
        port = static_cast<uint16_t>(std::stoi(address.substr(17)));
        host = "127.0.0.1:" + std::to_string(port);
        prefix = address.substr(address.find('/', 17));
    }
    void TearDown() override {
        OnNetwork([] { return CSimpleHttpSvr::Stop(); });
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }

    std::string url;  // "http://127.0.0.1:<port>/<secret>"
    uint16_t port = 0;
    std::string host;    // "127.0.0.1:<port>"
    std::string prefix;  // "/<secret>"
};
