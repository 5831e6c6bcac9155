#include "page.h"

#include <gtest/gtest.h>

namespace oxla_wke {
namespace {

std::wstring LineText(const PageLine& line) {
    std::wstring text;
    for (const PageRun& run : line.runs)
        text += run.text;
    return text;
}

std::vector<std::wstring> Lines(const Page& page) {
    std::vector<std::wstring> lines;
    for (const PageLine& line : page.lines)
        lines.push_back(LineText(line));
    return lines;
}

TEST(PageTest, TitleIsTheFirstTitleDecodedAndCollapsed) {
    struct Case {
        const char* html;
        const wchar_t* title;
    } cases[] = {
        {"<html><head><title> A &amp; B </title></head></html>", L"A & B"},
        {"<TITLE>\n  Hello\n\t World  </TITLE><title>second</title>", L"Hello World"},
        {"<title>&#x4E2D;&#25991; &lt;b&gt;</title>", L"\u4E2D\u6587 <b>"},
        {"<title>a <b>not markup</b></title>", L"a <b>not markup</b>"},
        {"<p>no title at all</p>", L""},
        {"<title>cut off", L"cut off"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePage(c.html, "about:blank").title, c.title) << c.html;
}

TEST(PageTest, ShowsBodyTextByLinesAndHidesHeadScriptsStylesAndComments) {
    const Page page = ParsePage(
        "<!DOCTYPE html><html><head><meta charset=utf-8><style>p{color:red}</style>"
        "head text</head><body>\n  <h1>Heading</h1><script>var x = '<p>no</p>';</script>"
        "<p>one   two\nthree</p><!-- <p>hidden</p> --><div>a &lt; b &amp;&nbsp;c</div>"
        "x<br>y<br><br><ul><li>\xE4\xB8\xAD\xE6\x96\x87</li></ul>bad \xFF byte 1 < 2</body>",
        "about:blank");
    const std::vector<std::wstring> expected = {
        L"Heading", L"one two three", L"a < b &\u00A0c",       L"x",
        L"y",       L"\u4E2D\u6587",  L"bad \uFFFD byte 1 < 2"};
    EXPECT_EQ(Lines(page), expected);
}

TEST(PageTest, LinksResolveAgainstThePageAndKeepTheirTarget) {
    const Page page = ParsePage(
        "<p>see <a href=\"next.html\">next</a> or <a href='/top' target=_BLANK>top</a></p>"
        "<p><a name=anchor>plain</a></p>",
        "http://127.0.0.1:8080/dir/page.html?q=1");
    ASSERT_EQ(page.lines.size(), 2u);
    const std::vector<PageRun>& runs = page.lines[0].runs;
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, L"see ");
    EXPECT_TRUE(runs[0].href.empty());
    EXPECT_EQ(runs[1].text, L"next");
    EXPECT_EQ(runs[1].href, "http://127.0.0.1:8080/dir/next.html");
    EXPECT_FALSE(runs[1].newWindow);
    EXPECT_EQ(runs[2].text, L" or ");
    EXPECT_EQ(runs[3].href, "http://127.0.0.1:8080/top");
    EXPECT_TRUE(runs[3].newWindow);
    ASSERT_EQ(page.lines[1].runs.size(), 1u);
    EXPECT_TRUE(page.lines[1].runs[0].href.empty());  // an anchor without href is text
}

TEST(PageTest, ResolvesRelativeAddresses) {
    const std::string base = "http://h:8/a/b.html?q=1#f";
    struct Case {
        const char* href;
        const char* expected;
    } cases[] = {
        {"c.html", "http://h:8/a/c.html"},
        {"  c.html ", "http://h:8/a/c.html"},
        {"/x?y=1", "http://h:8/x?y=1"},
        {"//other/y", "http://other/y"},
        {"?z", "http://h:8/a/b.html?z"},
        {"#t", "http://h:8/a/b.html?q=1#t"},
        {"", "http://h:8/a/b.html?q=1"},
        {"HTTPS://e/", "HTTPS://e/"},
        {"file:///etc/passwd", "file:///etc/passwd"},  // kept: refused when it loads
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolveUrl(base, c.href), c.expected) << c.href;
    EXPECT_EQ(ResolveUrl("http://h", "c"), "http://h/c");
    EXPECT_EQ(ResolveUrl("about:blank", "c.html"), "");
}

TEST(PageTest, OnlyHttpAndHttpsAreWebAddresses) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"http://a", true},
        {"HTTPS://a/b", true},
        {"file:///etc/passwd", false},
        {"ftp://a/b", false},
        {"javascript:x()", false},
        {"data:text/html,x", false},
        {"http:no-host", false},
        {"http://", false},
        {"//a/b", false},
        {"relative.html", false},
        {"", false},
        {"httpx://a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWebAddress(c.url), c.web) << c.url;
}

TEST(PageTest, LogFormDropsCredentialsQueryAndFragment) {
    EXPECT_EQ(AddressForLog("https://user:pw@h:1/p/q?token=secret#f"), "https://h:1/p/q");
    EXPECT_EQ(AddressForLog("http://h?ticket=1"), "http://h");
    EXPECT_EQ(AddressForLog("about:blank"), "about:blank");
}

}  // namespace
}  // namespace oxla_wke
