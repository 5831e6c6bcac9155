// Address and URL parsing of the transport layer, as tables.
#include "tp/net/httputil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tp/net/dnsmanager.h"
#include "tp/net/httpapi.h"
#include "PLATFORM/tp/net/testing/tp_address_test_support.h"
#include "PLATFORM/tp/core/testing/tp_socket_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

using tptest::TpTest;

class TpHttpUtil : public TpTest {};

struct UrlCase {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* url;  // GetUrl
};

TEST_F(TpHttpUtil, UrlsParseAsTheTableSays) {
    const UrlCase cases[] = {
        {"HTTP://Example.com:8080/a/b?q=1#frag", true, "http", "Example.com", 8080, "/a/b?q=1#frag",
         "http://Example.com:8080/a/b?q=1#frag"},
        {"   http://host", true, "http", "host", 80, "/", "http://host/"},
        {"https://h:443/x", true, "https", "h", 443, "/x", "https://h/x"},
        {"https://h/x", true, "https", "h", 443, "/x", "https://h/x"},
        {"http://h:/", true, "http", "h", 80, "/", "http://h/"},
        {"http://h:65535/", true, "http", "h", 65535, "/", "http://h:65535/"},
        {"http://h:00080/", true, "http", "h", 80, "/", "http://h/"},
        // Ports are 1 to 65535 in digits: anything else is refused, never wrapped or defaulted.
        {"http://h:0/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:abc/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:65536/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:70000/p", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:99999999999999999999/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:80x/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:+80/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://h:-1/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"https://h:8443:1/", false, nullptr, nullptr, 0, nullptr, nullptr},
        // No user-information part: an authority with "@" names a host other readers do not see.
        {"http://user:secret@h/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://user@host/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://user@host:8080/x", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"https://@host/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://a@b@c/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://host/a@b", true, "http", "host", 80, "/a@b", "http://host/a@b"},  // path: fine
        // The fragment stays in the path but is no part of the request's target (below).
        {"http://foo/abcd#foo?bar", true, "http", "foo", 80, "/abcd#foo?bar",
         "http://foo/abcd#foo?bar"},
        {"file:///C:/dir/x.txt", true, "file", "", 0, "C:\\dir\\x.txt", nullptr},
        {"file://C:/dir/x.txt", true, "file", "", 0, "C:\\dir\\x.txt", nullptr},
        {"file://server/share/x", true, "file", "", 0, "share\\x", nullptr},
        {"http://:80/x", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"ftp://h/", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"    ", false, nullptr, nullptr, 0, nullptr, nullptr},
        {"http://", false, nullptr, nullptr, 0, nullptr, nullptr},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        CHttpUrl* url = nullptr;
        const QvResult rv = CHttpManager::Instance()->CreateUrl(url, c.text);
        if (!c.ok) {
            EXPECT_EQ(rv, QV_ERROR_FAILURE);
            EXPECT_EQ(url, nullptr);
            continue;
        }
        ASSERT_EQ(rv, QV_OK);
        EXPECT_EQ(url->GetScheme().str(), c.scheme);
        EXPECT_EQ(url->GetHost().str(), c.host);
        EXPECT_EQ(url->GetPort(), c.port);
        EXPECT_EQ(url->GetPath().str(), c.path);
        if (c.url != nullptr) {
            EXPECT_EQ(url->GetUrl().str(), c.url);
        }
        EXPECT_EQ(url->ReleaseReference(), 0);
    }

    struct TargetCase {
        const char* text;
        const char* target;  // GetRequestTarget
    };
    const TargetCase targets[] = {
        {"http://foo/abcd#foo?bar", "/abcd"},
        {"http://foo/a?q=1#f", "/a?q=1"},
        {"http://foo/a?q=#", "/a?q="},
        {"http://foo", "/"},
    };
    for (const TargetCase& c : targets) {
        SCOPED_TRACE(c.text);
        CHttpUrl url;
        ASSERT_TRUE(url.Parse(c.text));
        EXPECT_EQ(url.GetRequestTarget().str(), c.target);
    }

    CHttpUrl url;
    ASSERT_TRUE(url.Parse("https://h/x"));
    EXPECT_EQ(url.GetHostAndPort(false).str(), "h");
    EXPECT_EQ(url.GetHostAndPort(true).str(), "h:443");
    EXPECT_EQ(url.GetUrl().str(), "https://h/x");
    // A change of host or path empties the cached text.
    ASSERT_TRUE(url.SetHostAndPort("other:8443"));
    EXPECT_EQ(url.GetUrl().str(), "https://other:8443/x");
    url.SetPath("y?z");
    EXPECT_EQ(url.GetUrl().str(), "https://other:8443/y?z");
    EXPECT_FALSE(url.SetHostAndPort(""));
    EXPECT_FALSE(url.SetHostAndPort(":80"));
    EXPECT_FALSE(url.SetHostAndPort("third:70000"));
    EXPECT_EQ(url.GetUrl().str(), "https://other:8443/y?z");  // a refused change changes nothing
    CHttpUrl* none = nullptr;
    EXPECT_EQ(CHttpManager::Instance()->CreateUrl(none, nullptr), QV_ERROR_INVALID_ARG);
}

// A resolver that knows two names: one with an address, one without any.
std::atomic<int> g_lookups{0};
int FakeResolve(const char* host, std::vector<uint32_t>& addresses) {
    ++g_lookups;
    if (std::string(host) == "two.example") {
        addresses.push_back(inet_addr("10.0.0.7"));
        addresses.push_back(inet_addr("10.0.0.8"));
        return 0;
    }
    if (std::string(host) == "empty.example") {
        return 0;
    }
    return CDnsManager::kWsaHostNotFound;
}

struct AddressCase {
    const char* text;
    QvResult rv;
    const char* dotted;  // GetHostName afterwards
    int lookups;         // resolver calls this case makes
};

TEST_F(TpHttpUtil, AddressesFillFromTextOrTheResolverAsTheTableSays) {
    CDnsManager::SetResolveFunctionForTesting(&FakeResolve);
    const AddressCase cases[] = {
        {"255.255.255.255", QV_OK, "255.255.255.255", 0},
        {"127.1", QV_OK, "127.0.0.1", 0},
        {"192.168.1.20", QV_OK, "192.168.1.20", 0},
        {nullptr, QV_OK, "0.0.0.0", 0},
        {"", QV_OK, "0.0.0.0", 0},
        // Not an address (one number above 255): a host name for the resolver.
        {"1.2.3.300", QV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0", 1},
        {"two.example", QV_OK, "10.0.0.7", 1},
        {"two.example", QV_OK, "10.0.0.7", 0},  // cached
        {"nowhere.example", QV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0", 1},
        // A name without any address fails; it never becomes 255.255.255.255.
        {"empty.example", QV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0", 1},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        const int before = g_lookups.load();
        CInetAddress address;
        EXPECT_EQ(address.Set(c.text, 8080), c.rv);
        EXPECT_EQ(address.GetHostName().str(), c.dotted);
        EXPECT_EQ(address.GetPort(), 8080);
        EXPECT_EQ(address.GetFamily(), AF_INET);
        EXPECT_FALSE(address.HasHostName());
        EXPECT_EQ(g_lookups.load() - before, c.lookups);
    }
    EXPECT_TRUE(log.Contains(
        "0 CDnsManager::DoGetHostByName_l, gethostbyname() failed. host=empty.example err=11004"));

    CInetAddress address;
    ASSERT_EQ(address.Set("10.1.2.3", 80), QV_OK);
    EXPECT_EQ(address.GetIpDisplayName().str(), "10.1.2.3:80");
    EXPECT_EQ(address.SetIpAddrByString("not an address"), QV_ERROR_FAILURE);
    EXPECT_EQ(address.GetHostName().str(), "10.1.2.3");
    address.SetUnresolved("peer.example", 443);
    EXPECT_EQ(address.GetIpDisplayName().str(), "peer.example:443");
    EXPECT_TRUE(CInetAddress().IsUnspecified());

    // IPv6 text, bare or in brackets, makes an IPv6 address without asking the resolver.
    const struct {
        const char* text;
        const char* host;
        const char* display;
    } v6Cases[] = {
        {"::1", "::1", "[::1]:8080"},
        {"[::1]", "::1", "[::1]:8080"},
        {"::", "::", "[::]:8080"},
        {"2001:db8::7", "2001:db8::7", "[2001:db8::7]:8080"},
    };
    for (const auto& c : v6Cases) {
        SCOPED_TRACE(c.text);
        const int before = g_lookups.load();
        CInetAddress v6;
        ASSERT_EQ(v6.Set(c.text, 8080), QV_OK);
        EXPECT_EQ(v6.GetFamily(), AF_INET6);
        EXPECT_EQ(v6.GetSockAddrLength(), sizeof(sockaddr_in6));
        EXPECT_EQ(v6.GetHostName().str(), c.host);
        EXPECT_EQ(v6.GetIpDisplayName().str(), c.display);
        EXPECT_EQ(v6.GetPort(), 8080);
        EXPECT_FALSE(v6.IsUnspecified());
        EXPECT_EQ(g_lookups.load(), before);
        // Back to IPv4 text: the family follows, the port stays.
        ASSERT_EQ(v6.SetIpAddrByString("10.0.0.1"), QV_OK);
        EXPECT_EQ(v6.GetFamily(), AF_INET);
        EXPECT_EQ(v6.GetIpDisplayName().str(), "10.0.0.1:8080");
    }
    CInetAddress one, other;
    one.Set("::1", 80);
    other.Set("::1", 80);
    EXPECT_TRUE(one == other);
    other.Set("::2", 80);
    EXPECT_FALSE(one == other);
    EXPECT_FALSE(one == tptest::InetLoopback(80));
    // Not IPv6 text: these stay on the IPv4 and resolver paths.
    EXPECT_EQ(address.SetIpAddrByString("[::1"), QV_ERROR_FAILURE);
    EXPECT_EQ(address.SetIpAddrByString(":::1"), QV_ERROR_FAILURE);
    EXPECT_EQ(InetAddrToString(inet_addr("1.2.3.4")).str(), "1.2.3.4");
    CDnsManager::SetResolveFunctionForTesting(nullptr);
}

}  // namespace
