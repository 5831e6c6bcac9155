// HTTP header names and lines: the atom list, the header manager, request and status lines, and
// Content-Length.
#include "tp/http/httpheader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tp/http/proxyinfo.h"

namespace {

// Returns only the header lines AppendHeaders writes, with no request or status line and no
// closing blank line. The expected strings below therefore start at the first header.
std::string Head(const CHttpHeaderMgr& headers) {
    std::string out;
    headers.AppendHeaders(out);
    return out;
}

// Checks several things about ResolveAtom. Lookup ignores case and trims blanks around the name. A
// built-in name resolves to the same pointer however it is spelled, and comes back in its stored
// spelling ("etag" gives "Etag").
TEST(HttpAtomList, KnownNamesResolveToOneCanonicalAtomWhateverTheirCase) {
    CHttpAtomList* table = CHttpAtomList::Instance();
    EXPECT_EQ(table->ResolveAtom("content-length", false), HttpAtoms::ContentLength);
    EXPECT_EQ(table->ResolveAtom("  CONTENT-LENGTH ", false), HttpAtoms::ContentLength);
    EXPECT_STREQ(table->ResolveAtom("etag", false), "Etag");
    // The table is the process's and keeps what it was given: a name of its own for each run,
    // so that the test holds when repeated.
    static int s_run = 0;
    // The first run gives "X-Custom-Name-1", a later repeat "X-Custom-Name-2", and so on.
    const std::string name = "X-Custom-Name-" + std::to_string(++s_run);
    std::string other = name;
    std::transform(other.begin(), other.end(), other.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Neither ResolveAtom with false nor Find adds the name, so both still miss.
    EXPECT_EQ(table->ResolveAtom(name, false), nullptr);
    EXPECT_EQ(table->Find(name), nullptr);
    // Adding keeps the spelling given first (checked below). The upper-cased spelling then
    // resolves to the same pointer, and Find trims a leading blank before comparing.
    const HttpAtom added = table->ResolveAtom(name, true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(table->ResolveAtom(other, true), added);
    EXPECT_EQ(table->Find(" " + other), added);
    EXPECT_EQ(std::string(added), name);
    // A name of blanks only trims to nothing and is refused even when adding is asked for.
    EXPECT_EQ(table->ResolveAtom("   ", true), nullptr);
    // A built-in name is never added again under another spelling.
    EXPECT_EQ(table->ResolveAtom("uSER-aGENT", true), HttpAtoms::UserAgent);
}

// Covers every built-in header and method name. Each must be found in its listed spelling, all
// lower case and all upper case, always as the same pointer. Longer, shorter and altered names
// must miss.
TEST(HttpAtomList, EveryBuiltInNameIsFoundInAnyCaseAndNearNamesAreNot) {
    CHttpAtomList* table = CHttpAtomList::Instance();
    // Method names such as "GET" and "M-POST" share the table with header names.
    const char* const names[] = {
        "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges", "Age",
        "Allow", "Authentication", "Authorization", "Cache-Control", "Connection",
        "Content-Base", "Content-Encoding", "Content-Language", "Content-Length",
        "Content-Location", "Content-MD5", "Content-Range", "Content-Transfer-Encoding",
        "Content-Type", "Date", "Derived-From", "Etag", "Expect", "Expires", "From", "Forwarded",
        "Host", "If-Match", "If-Match-Any", "If-Modified-Since", "If-None-Match",
        "If-None-Match-Any", "If-Range", "If-Unmodified-Since", "Keep-Alive", "Last-Modified",
        "Link", "Location", "Max-Forwards", "Message-Id", "Mime", "Pragma", "Vary",
        "Proxy-Authenticate", "Proxy-Authorization", "Proxy-Connection", "Range", "Referer",
        "Retry-After", "Server", "TE", "Title", "Trailer", "Transfer-Encoding", "Upgrade", "URI",
        "User-Agent", "Version", "Warning", "WWW-Authenticate", "Set-Cookie", "Cookie",
        "Content-Disposition", "OPTIONS", "HEAD", "POST", "PUT", "GET", "INDEX", "DELETE",
        "TRACE", "CONNECT", "M-POST"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const HttpAtom atom = table->Find(name);
        ASSERT_NE(atom, nullptr);
        // The stored spelling must match the list exactly, so the canonical case is the one
        // listed, e.g. "TE" or "WWW-Authenticate".
        EXPECT_STREQ(atom, name);
        std::string lower = name;
        std::string upper = name;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(table->Find(lower), atom);
        EXPECT_EQ(table->Find(upper), atom);
        // One character more, less or changed is another name.
        EXPECT_EQ(table->Find(std::string(name) + "x"), nullptr);
        // Dropping the first byte ("Accept" becomes "ccept") shows that Find matches whole names,
        // not suffixes.
        EXPECT_EQ(table->Find(std::string(name).substr(1)), nullptr);
        std::string changed = name;
        // The middle byte becomes '_', a non-letter that no case folding can map back. "Age"
        // becomes "A_e" and "TE" becomes "T_".
        changed[changed.size() / 2] = '_';
        EXPECT_EQ(table->Find(changed), nullptr);
    }
    // Case folding is ASCII letters only: '@' is not '`', nor '[' '{'.
    EXPECT_EQ(table->Find("D@te"), nullptr);
    EXPECT_EQ(table->Find("Ho{t"), nullptr);
}

TEST(HttpHeaderMgr, SetCombinesByNameGroupAndKeepsInsertionOrder) {
    CHttpHeaderMgr headers;
    headers.SetHeader(HttpAtoms::SetCookie, "a=1");
    headers.SetHeader(HttpAtoms::Accept, "text/html");
    headers.SetHeader(HttpAtoms::Host, "one");
    headers.SetHeader(HttpAtoms::SetCookie, "b=2");
    headers.SetHeader(HttpAtoms::Accept, " */* ");
    headers.SetHeader(HttpAtoms::Host, "two");
    CStringWrapper value;
    // GetHeader returns 1 and fills the wrapper when the header is present.
    ASSERT_EQ(headers.GetHeader(HttpAtoms::SetCookie, value), 1);
    EXPECT_EQ(value.str(), "a=1\nb=2");
    // A joined cookie list goes out one header line per value.
    EXPECT_EQ(Head(headers),
              "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nAccept: text/html, */*\r\nHost: two\r\n");
    // After this removal, the remaining entries keep their order and Range is still absent.
    headers.SetHeader(HttpAtoms::Accept, "   ");  // blanks only: removed
    headers.SetHeader(HttpAtoms::Range, "");      // absent: nothing happens
    EXPECT_EQ(Head(headers), "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nHost: two\r\n");
}

// Unknown names in received lines are stored as text and looked up by name regardless of case.
// Lines with the same name join with ", ", each value trimmed ("  v1 " becomes "v1"). None of this
// adds to the process-wide atom table.
TEST(HttpHeaderMgr, ReceivedUnknownNamesStayTextAndNeverGrowTheTable) {
    CHttpRequestHeaderMgr headers;
    ASSERT_EQ(headers.ParseLine("GET / HTTP/1.1\r\n"), 1);
    ASSERT_EQ(headers.ParseLine("X-Never-Seen-Before:  v1 \r\n"), 1);
    ASSERT_EQ(headers.ParseLine("x-never-seen-before: v2\r\n"), 1);
    // With no colon, the first blank splits the line, so this is stored as name "no" with value
    // "separator here".
    ASSERT_EQ(headers.ParseLine("no separator here\r\n"), 1);  // ' ' is a separator
    // No separator at all: the line is accepted but nothing is stored.
    ASSERT_EQ(headers.ParseLine("nosep\r\n"), 1);              // ignored
    // A separator at position 0 leaves no name, so nothing is stored.
    ASSERT_EQ(headers.ParseLine(":leading\r\n"), 1);           // ignored
    // '=' also splits a line that has no colon or blank, giving name "key" and value "value".
    ASSERT_EQ(headers.ParseLine("key=value\r\n"), 1);
    // Find still misses, because received names are only looked up, never added.
    EXPECT_EQ(CHttpAtomList::Instance()->Find("X-Never-Seen-Before"), nullptr);
    EXPECT_EQ(CHttpAtomList::Instance()->Find("key"), nullptr);
    CStringWrapper value;
    ASSERT_EQ(headers.GetHeaderByName("X-NEVER-SEEN-BEFORE", value), 1);
    EXPECT_EQ(value.str(), "v1, v2");
    ASSERT_EQ(headers.GetHeaderByName("key", value), 1);
    EXPECT_EQ(value.str(), "value");
    // The empty line ends the head.
    ASSERT_EQ(headers.ParseLine("\r\n"), 1);
    EXPECT_TRUE(headers.HaveAllHeaders());
}

// A manager is cleared and reused. Removal in the middle must keep order, and after Clear no
// entry, value or framing state from the first message may show through.
TEST(HttpHeaderMgr, ClearedManagerReusedForTheNextMessageHoldsOnlyThatMessage) {
    CHttpRequestHeaderMgr headers;
    for (const char* line : {"POST /a HTTP/1.1\r\n", "Host: one\r\n", "X-First: a long value "
                             "that does not fit a short string\r\n", "Content-Type: a/b\r\n",
                             "Transfer-Encoding: chunked\r\n", "Cookie: c=1\r\n", "\r\n"}) {
        ASSERT_EQ(headers.ParseLine(line), 1) << line;
    }
    // Removing an entry in the middle keeps the order of the others.
    headers.SetHeader(HttpAtoms::ContentType, "");
    EXPECT_EQ(Head(headers),
              "Host: one\r\nX-First: a long value that does not fit a short string\r\n"
              "Transfer-Encoding: chunked\r\nCookie: c=1\r\n");
    // "chunked" as the only coding reads as kChunkedOnly.
    EXPECT_EQ(headers.GetTransferCoding(), CHttpHeaderMgr::CodingState::kChunkedOnly);
    headers.Clear();
    EXPECT_EQ(headers.EntryCount(), 0u);
    EXPECT_EQ(Head(headers), "");
    for (const char* line : {"GET /b HTTP/1.1\r\n", "x-second: b\r\n", "Host: two\r\n",
                             "\r\n"}) {
        ASSERT_EQ(headers.ParseLine(line), 1) << line;
    }
    // The unknown name keeps its received spelling "x-second".
    EXPECT_EQ(Head(headers), "x-second: b\r\nHost: two\r\n");
    EXPECT_EQ(headers.EntryCount(), 2u);
    // The value is preset so the test can show that failed lookups (result 0) leave the output
    // untouched.
    CStringWrapper value("stale");
    EXPECT_EQ(headers.GetHeaderByName("X-First", value), 0);
    EXPECT_EQ(headers.GetHeader(HttpAtoms::Cookie, value), 0);
    EXPECT_EQ(value.str(), "stale");
    // Nothing from the cleared message remains: both framing headers read as absent.
    EXPECT_EQ(headers.GetTransferCoding(), CHttpHeaderMgr::CodingState::kAbsent);
    uint64_t length = 0;
    EXPECT_EQ(headers.GetContentLength(length), CHttpHeaderMgr::LengthState::kAbsent);
    // A slot that held a known name and now holds an unknown one (and back) shows its own.
    headers.SetHeaderByName("X-Third", "3");
    headers.SetHeader(HttpAtoms::Accept, "*/*");
    EXPECT_EQ(Head(headers), "x-second: b\r\nHost: two\r\nX-Third: 3\r\nAccept: */*\r\n");
}

// Request line cases, each parsed by a fresh manager. Versions read as major*10+minor ("HTTP/1.1"
// gives 11). A refused line leaves the method empty and the version 0.
TEST(HttpHeaderMgr, RequestLinesParseOrAreRefused) {
    struct Case {
        const char* line;
        int result;
        const char* method;
        int version;
    };
    // Known methods come back canonical ("get" and "Post" become "GET" and "POST"). Unknown
    // methods and header names keep the case they came in. A missing version, a doubled blank,
    // HTTP/2.0 or a bare LF is refused.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n", 1, "GET", 11},
        {"get /a?b HTTP/1.0\r\n", 1, "GET", 10},
        {"BREW /pot HTTP/1.1\r\n", 1, "BREW", 11},  // kept as text, not added
        // Header names are no methods: the method keeps the case it came in.
        {"LINK /a HTTP/1.1\r\n", 1, "LINK", 11},
        {"HOST /a HTTP/1.1\r\n", 1, "HOST", 11},
        {"link /a HTTP/1.1\r\n", 1, "link", 11},
        {"Post /a HTTP/1.1\r\n", 1, "POST", 11},
        {"GET /\r\n", 0, "", 0},
        {"GET  / HTTP/1.1\r\n", 0, "", 0},
        {"GET / HTTP/2.0\r\n", 0, "", 0},
        {"GET / HTTP/1.1\n", 0, "", 0},
        {"\r\n", 1, "", 0},  // an empty line before the request line is skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CHttpRequestHeaderMgr headers;
        EXPECT_EQ(headers.ParseLine(c.line), c.result);
        EXPECT_EQ(headers.GetMethodText(), c.method);
        EXPECT_EQ(headers.GetVersion(), c.version);
    }
    // The unknown method "BREW" was kept as text and never added to the table.
    EXPECT_EQ(CHttpAtomList::Instance()->Find("BREW"), nullptr);
}

// Status line cases. A missing reason reads as "OK", and "HTTP" without a version reads as 10. The
// status must be exactly three digits followed by the end of the line or a blank.
TEST(HttpHeaderMgr, StatusLinesParseOrAreRefused) {
    struct Case {
        const char* line;
        int result;
        int version;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 1, 11, 200, "OK"},
        {"HTTP/1.0 404 Not Found\r\n", 1, 10, 404, "Not Found"},
        {"HTTP/1.1 206\r\n", 1, 11, 206, "OK"},
        {"HTTP 301 Moved\r\n", 1, 10, 301, "Moved"},
        {"HTTP/2.0 200 OK\r\n", 0, 0, -1, ""},
        {"ICY 200 OK\r\n", 0, 0, -1, ""},
        {"HTTP/1.1 abc\r\n", 0, 11, -1, ""},
        {"HTTP/1.1\r\n", 0, 11, -1, ""},
        // Exactly three digits, then the end or a blank.
        {"HTTP/1.1 2000 OK\r\n", 0, 11, -1, ""},
        {"HTTP/1.1 200x OK\r\n", 0, 11, -1, ""},
        {"HTTP/1.1 20\r\n", 0, 11, -1, ""},
        {"HTTP/1.1x200 OK\r\n", 0, 11, -1, ""},
        {"HTTP 2000\r\n", 0, 10, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CHttpResponseHeaderMgr headers;
        EXPECT_EQ(headers.ParseLine(c.line), c.result);
        // For refused lines, the version, status and reason are not checked.
        if (c.result == 1) {
            EXPECT_EQ(headers.GetVersion(), c.version);
            EXPECT_EQ(headers.GetStatus(), c.status);
            EXPECT_EQ(headers.GetReason(), c.reason);
        }
    }
}

// Content-Length must be plain decimal, with surrounding blanks allowed. 9223372036854775807
// (2^63-1) is the largest accepted, and one more is invalid. A sign, hex, a trailing byte or a
// list is invalid.
TEST(HttpHeaderMgr, ContentLengthIsStrictDecimal) {
    struct Case {
        const char* value;
        CHttpHeaderMgr::LengthState state;
        uint64_t length;
    };
    using S = CHttpHeaderMgr::LengthState;
    const Case cases[] = {
        {"0", S::kValid, 0},
        {" 1048576 ", S::kValid, 1048576},
        {"9223372036854775807", S::kValid, 9223372036854775807ull},
        {"9223372036854775808", S::kInvalid, 0},
        {"99999999999999999999", S::kInvalid, 0},
        {"-1", S::kInvalid, 0},
        {"+5", S::kInvalid, 0},
        {"5x", S::kInvalid, 0},
        {"0x10", S::kInvalid, 0},
        {"5, 5", S::kInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CHttpHeaderMgr headers;
        headers.SetHeader(HttpAtoms::ContentLength, c.value);
        uint64_t length = 0;
        EXPECT_EQ(headers.GetContentLength(length), c.state);
        if (c.state == S::kValid) {
            EXPECT_EQ(length, c.length);
        }
    }
    // Two Content-Length lines join into a list, which is no length.
    CHttpRequestHeaderMgr twice;
    twice.ParseLine("POST / HTTP/1.1\r\n");
    twice.ParseLine("Content-Length: 5\r\n");
    twice.ParseLine("content-length: 6\r\n");
    uint64_t length = 0;
    EXPECT_EQ(twice.GetContentLength(length), S::kInvalid);
    // A 304 response reads as a valid length of 0 even though it declares 99.
    CHttpResponseHeaderMgr noBody;
    noBody.ParseLine("HTTP/1.1 304 Not Modified\r\n");
    noBody.ParseLine("Content-Length: 99\r\n");
    EXPECT_EQ(noBody.GetContentLength(length), S::kValid);
    EXPECT_EQ(length, 0u);
}

// Flatten writes the first line followed by the headers, with no closing blank line.
TEST(HttpHeaderMgr, FlattenWritesByteExactHeads) {
    CHttpResponseHeaderMgr response;
    response.SetVersion(11);
    response.SetStatus(200);
    response.SetReason("OK");
    response.SetHeader(HttpAtoms::Connection, "close");
    std::string out;
    response.Flatten(out);
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nConnection: close\r\n");
    CHttpRequestHeaderMgr request;
    // SetMethod accepts a method atom (1) and refuses a header atom such as Host (0).
    ASSERT_EQ(request.SetMethod(HttpAtoms::MethodGet), 1);
    EXPECT_EQ(request.SetMethod(HttpAtoms::Host), 0);
    request.SetRequestUri("/x");
    request.SetVersion(11);
    request.SetHeader(HttpAtoms::Host, "h");
    out.clear();
    request.Flatten(out);
    EXPECT_EQ(out, "GET /x HTTP/1.1\r\nHost: h\r\n");
}

// Init splits "host:port" and trims blanks around the host. A missing or empty port takes the
// type's default: 80 for HTTP and HTTPS, 1080 for SOCKS5. A non-numeric port or an empty host
// gives QV_ERROR_INVALID_ARG and an empty host. Success clears m_authScheme, which is set to
// "Basic" beforehand to show this.
TEST(ProxyInfo, InitSplitsHostAndPortWithTypeDefaults) {
    struct Case {
        const char* text;
        uint32_t type;
        QvResult result;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"proxy.local:8080", TP_PROXY_HTTP, QV_OK, "proxy.local", 8080},
        {"proxy.local", TP_PROXY_HTTP, QV_OK, "proxy.local", 80},
        {"proxy.local", TP_PROXY_SOCKS5, QV_OK, "proxy.local", 1080},
        {"  proxy.local  :8443", TP_PROXY_HTTPS, QV_OK, "proxy.local", 8443},
        {"  proxy.local  :", TP_PROXY_HTTPS, QV_OK, "proxy.local", 80},
        {"proxy.local:x", TP_PROXY_HTTPS, QV_ERROR_INVALID_ARG, "", 0},
        {"", TP_PROXY_HTTP, QV_ERROR_INVALID_ARG, "", 0},
        {"   ", TP_PROXY_HTTP, QV_ERROR_INVALID_ARG, "", 0},
        {":8080", TP_PROXY_HTTP, QV_ERROR_INVALID_ARG, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CProxyInfo info;
        info.m_authScheme = "Basic";
        EXPECT_EQ(info.Init(c.text, c.type), c.result);
        EXPECT_EQ(info.GetHost(), c.host);
        if (c.result == QV_OK) {
            EXPECT_EQ(info.GetPort(), c.port);
            EXPECT_TRUE(info.m_authScheme.empty());
        }
    }
    // a and b differ in type and user name yet compare equal. a and c differ only in the host's
    // case and do not.
    CProxyInfo a, b, c;
    a.Init("Proxy:81", TP_PROXY_HTTP);
    b.Init("Proxy:81", TP_PROXY_SOCKS4);
    b.m_userName = "someone";
    c.Init("proxy:81", TP_PROXY_HTTP);
    EXPECT_TRUE(a.IsEqual(&b));
    EXPECT_FALSE(a.IsEqual(&c));
}

}  // namespace
