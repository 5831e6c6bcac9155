#include "text.h"

#include <gtest/gtest.h>

namespace oxla_wke {
namespace {

// One reading of an address's scheme for both uses: what the host may load and where a page
// may navigate.
TEST(AddressTest, HostLoadsWebAddressesAndPagesAlsoReachTheirOwnKinds) {
    struct Case {
        const char* uri;
        bool hostLoad;
        bool pageNavigation;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", true, true},
        {"HTTPS://example.test/a", true, true},
        {"http:relative", false, true},
        {"file:///etc/passwd", false, false},
        {"FILE:///etc/passwd", false, false},
        {"about:blank", false, true},
        {"data:text/html,<b>x</b>", false, true},
        {"blob:https://example.test/1", false, true},
        {"javascript:alert(1)", false, false},
        {"", false, false},
        {"http", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(IsAllowedAddress(c.uri, AddressUse::kHostLoad), c.hostLoad);
        EXPECT_EQ(IsAllowedAddress(c.uri, AddressUse::kPageNavigation), c.pageNavigation);
    }
}

}  // namespace
}  // namespace oxla_wke
