// Internal to the web engine: what a document shows, read from its HTML (title, lines of text,
// links), and the address rules (web schemes, relative links, log form). Plain functions over
// plain records; any thread; stateless.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oxla_wke {

// A stretch of text; a link when href is not empty (already resolved against the page).
struct PageRun {
    std::wstring text;
    std::string href;
    bool newWindow = false;  // target="_blank"
};

// One line of the page: a paragraph, heading, list item, ... up to a block tag or <br>.
struct PageLine {
    std::vector<PageRun> runs;
};

struct Page {
    std::wstring title;  // the first <title>, entities decoded, blanks collapsed and trimmed
    std::vector<PageLine> lines;
};

// Reads UTF-8 HTML. Entities (&amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xH;) are decoded,
// runs of blanks shown as one, <head> text, comments, <script> and <style> are not shown.
// Links resolve against baseUrl. Never fails: anything unknown is read as text or skipped.
Page ParsePage(std::string_view html, std::string_view baseUrl);

// The scheme in lower case ("" when the address has none).
std::string SchemeOf(std::string_view url);
// True for "http:" and "https:" addresses (any case): the only ones the engine fetches.
bool IsWebAddress(std::string_view url);
// href against a web address: absolute addresses stay as they are (their scheme is checked
// when they load); "" when the base is no web address and href is relative.
std::string ResolveUrl(std::string_view base, std::string_view href);
// scheme://host/path without credentials, query or fragment, for log lines.
std::string AddressForLog(std::string_view url);

}  // namespace oxla_wke
