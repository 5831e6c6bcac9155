#include "page.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "text.h"

namespace oxla_wke {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// Position of `needle` (lower case) in text from `from`, ignoring ASCII case; npos when none.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && Lower(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Decodes character references; an unknown or unterminated one stays as written.
std::string DecodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        const size_t semicolon = text.find(';', i + 1);
        if (semicolon == std::string_view::npos || semicolon - i > 10) {
            out += text[i++];
            continue;
        }
        const std::string_view name = text.substr(i + 1, semicolon - i - 1);
        char32_t cp = 0;
        if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* end = nullptr;
            const unsigned long value =
                digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && end != nullptr && *end == '\0')
                cp = value == 0 || value > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(value);
        } else if (name == "amp") {
            cp = '&';
        } else if (name == "lt") {
            cp = '<';
        } else if (name == "gt") {
            cp = '>';
        } else if (name == "quot") {
            cp = '"';
        } else if (name == "apos") {
            cp = '\'';
        } else if (name == "nbsp") {
            cp = 0xA0;
        }
        if (cp == 0) {
            out += text[i++];
            continue;
        }
        AppendUtf8(out, cp);
        i = semicolon + 1;
    }
    return out;
}

std::string CollapseBlanks(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (IsBlank(c)) {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

bool IsBlockTag(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {
        "address",  "article", "aside",  "blockquote", "br",   "dd",  "div", "dl", "dt",
        "fieldset", "figure",  "footer", "form",       "h1",   "h2",  "h3",  "h4", "h5",
        "h6",       "header",  "hr",     "li",         "main", "nav", "ol",  "p",  "pre",
        "section",  "table",   "td",     "th",         "tr",   "ul"};
    for (std::string_view block : kBlocks) {
        if (name == block)
            return true;
    }
    return false;
}

struct Tag {
    std::string name;  // lower case
    bool closing = false;
    std::string href;  // raw, entities decoded
    bool hasHref = false;
    std::string target;  // lower case
};

// Reads the tag starting at html[pos] == '<'; returns the position after its '>' (the end of
// the text when unterminated).
size_t ReadTag(std::string_view html, size_t pos, Tag* tag) {
    size_t i = pos + 1;
    if (i < html.size() && html[i] == '/') {
        tag->closing = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) != 0))
        ++i;
    tag->name = LowerCase(html.substr(nameStart, i - nameStart));
    while (i < html.size() && html[i] != '>') {
        if (IsBlank(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        const size_t attrStart = i;
        while (i < html.size() && !IsBlank(html[i]) && html[i] != '=' && html[i] != '>' &&
               html[i] != '/')
            ++i;
        const std::string attr = LowerCase(html.substr(attrStart, i - attrStart));
        while (i < html.size() && IsBlank(html[i]))
            ++i;
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && IsBlank(html[i]))
                ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const char quote = html[i++];
                const size_t end = html.find(quote, i);
                const size_t stop = end == std::string_view::npos ? html.size() : end;
                value = html.substr(i, stop - i);
                i = end == std::string_view::npos ? html.size() : end + 1;
            } else {
                const size_t valueStart = i;
                while (i < html.size() && !IsBlank(html[i]) && html[i] != '>')
                    ++i;
                value = html.substr(valueStart, i - valueStart);
            }
        }
        if (attr == "href") {
            tag->href = DecodeEntities(value);
            tag->hasHref = true;
        } else if (attr == "target") {
            tag->target = LowerCase(value);
        }
    }
    return i < html.size() ? i + 1 : html.size();
}

class PageBuilder {
public:
    explicit PageBuilder(std::string_view baseUrl) : m_base(baseUrl) {}

    void Text(std::string_view raw) {
        for (char c : DecodeEntities(raw)) {
            if (IsBlank(c)) {
                m_blank = m_lineHasText;
                continue;
            }
            if (m_blank)
                m_run += ' ';
            m_blank = false;
            m_run += c;
            m_lineHasText = true;
        }
    }

    void StartLink(const std::string& href, bool newWindow) {
        // A blank before the link belongs to the text before it.
        if (m_blank) {
            m_run += ' ';
            m_blank = false;
        }
        FlushRun();
        m_href = ResolveUrl(m_base, href);
        m_newWindow = newWindow;
    }

    void EndLink() {
        FlushRun();
        m_href.clear();
        m_newWindow = false;
    }

    void EndLine() {
        FlushRun();
        if (!m_line.runs.empty())
            m_page.lines.push_back(std::move(m_line));
        m_line = PageLine();
        m_blank = false;
        m_lineHasText = false;
    }

    Page Finish() {
        EndLine();
        return std::move(m_page);
    }

    Page& page() { return m_page; }

private:
    void FlushRun() {
        if (m_run.empty())
            return;
        PageRun run;
        run.text = Utf8ToUtf16(m_run);
        run.href = m_href;
        run.newWindow = m_newWindow;
        m_line.runs.push_back(std::move(run));
        m_run.clear();
    }

    std::string m_base;
    Page m_page;
    PageLine m_line;
    std::string m_run;  // UTF-8 text of the run being read
    std::string m_href;
    bool m_newWindow = false;
    bool m_blank = false;  // a blank waits to be written before the next character
    bool m_lineHasText = false;
};

}  // namespace

Page ParsePage(std::string_view html, std::string_view baseUrl) {
    PageBuilder builder(baseUrl);
    bool inHead = false;
    bool haveTitle = false;
    size_t i = 0;
    while (i < html.size()) {
        const size_t lt = html.find('<', i);
        const size_t textEnd = lt == std::string_view::npos ? html.size() : lt;
        if (textEnd > i && !inHead)
            builder.Text(html.substr(i, textEnd - i));
        if (lt == std::string_view::npos)
            break;
        i = lt;
        const char next = i + 1 < html.size() ? html[i + 1] : '\0';
        if (html.substr(i, 4) == "<!--") {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {
            const size_t end = html.find('>', i);
            i = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        if (next != '/' && std::isalpha(static_cast<unsigned char>(next)) == 0) {
            if (!inHead)
                builder.Text("<");
            ++i;
            continue;
        }
        Tag tag;
        i = ReadTag(html, i, &tag);
        if (!tag.closing && (tag.name == "title" || tag.name == "script" || tag.name == "style" ||
                             tag.name == "template")) {
            // Raw text up to the closing tag: nothing inside is markup.
            const size_t close = FindNoCase(html, "</" + tag.name, i);
            const size_t stop = close == std::string_view::npos ? html.size() : close;
            if (tag.name == "title" && !haveTitle) {
                builder.page().title =
                    Utf8ToUtf16(CollapseBlanks(DecodeEntities(html.substr(i, stop - i))));
                haveTitle = true;
            }
            const size_t gt = stop == html.size() ? stop : html.find('>', stop);
            i = gt == std::string_view::npos ? html.size() : gt + 1;
            continue;
        }
        if (tag.name == "head") {
            inHead = !tag.closing;
        } else if (tag.name == "body" || tag.name == "html") {
            inHead = false;
        } else if (tag.name == "a") {
            if (tag.closing)
                builder.EndLink();
            else if (tag.hasHref)
                builder.StartLink(tag.href, tag.target == "_blank");
        } else if (IsBlockTag(tag.name)) {
            builder.EndLine();
        }
    }
    return builder.Finish();
}

std::string SchemeOf(std::string_view url) {
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':')
            return i == 0 ? std::string() : LowerCase(url.substr(0, i));
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return std::string();
    }
    return std::string();
}

bool IsWebAddress(std::string_view url) {
    const std::string scheme = SchemeOf(url);
    if (scheme != "http" && scheme != "https")
        return false;
    // "http:foo" has no host: curl would guess one.
    return url.substr(scheme.size(), 3) == "://" && url.size() > scheme.size() + 3;
}

std::string ResolveUrl(std::string_view base, std::string_view href) {
    while (!href.empty() && IsBlank(href.front()))
        href.remove_prefix(1);
    while (!href.empty() && IsBlank(href.back()))
        href.remove_suffix(1);
    if (!SchemeOf(href).empty())
        return std::string(href);
    if (!IsWebAddress(base))
        return std::string();
    const std::string scheme = SchemeOf(base);
    const size_t authorityStart = scheme.size() + 3;
    size_t pathStart = base.find_first_of("/?#", authorityStart);
    if (pathStart == std::string_view::npos)
        pathStart = base.size();
    const std::string origin(base.substr(0, pathStart));
    if (href.substr(0, 2) == "//")
        return scheme + ":" + std::string(href);
    if (href.empty())
        return std::string(base.substr(0, base.find('#')));
    if (href.front() == '#')
        return std::string(base.substr(0, base.find('#'))) + std::string(href);
    if (href.front() == '?')
        return std::string(base.substr(0, base.find_first_of("?#"))) + std::string(href);
    if (href.front() == '/')
        return origin + std::string(href);
    size_t pathEnd = base.find_first_of("?#", pathStart);
    if (pathEnd == std::string_view::npos)
        pathEnd = base.size();
    const std::string_view path = base.substr(pathStart, pathEnd - pathStart);
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string_view::npos ? std::string("/") : std::string(path.substr(0, slash + 1));
    return origin + folder + std::string(href);
}

std::string AddressForLog(std::string_view url) {
    std::string_view rest = url.substr(0, url.find_first_of("?#"));
    const std::string scheme = SchemeOf(rest);
    if (scheme.empty() || rest.substr(scheme.size(), 3) != "://")
        return std::string(rest);
    const size_t authorityStart = scheme.size() + 3;
    const size_t pathStart = std::min(rest.find('/', authorityStart), rest.size());
    std::string_view authority = rest.substr(authorityStart, pathStart - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    return scheme + "://" + std::string(authority) + std::string(rest.substr(pathStart));
}

}  // namespace oxla_wke
