// The addresses the web engine's host may load: web addresses only.
#include "text.h"

#include <gtest/gtest.h>

namespace oxla_wke {
namespace {

TEST(AddressTest, TheHostLoadsWebAddressesOnly) {
    struct Case {
        const char* uri;
        bool hostLoad;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", true},
        {"HTTPS://example.test/a", true},
        {"http:relative", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"about:blank", false},
        {"data:text/html,<b>x</b>", false},
        {"blob:https://example.test/1", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"http", false},
        {"http//x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(IsAllowedAddress(c.uri), c.hostLoad);
    }
}

}  // namespace
}  // namespace oxla_wke
