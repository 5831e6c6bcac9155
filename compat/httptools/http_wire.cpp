// The request text and the reply reader of the library's own client; see http_wire.h.
#include "http_wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "win32/hex_digit.h"

namespace httptools {
namespace {

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return win32::HexDigitValue(c) >= 0;
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// A character of a path or query that libcurl sends as it stands: unreserved, sub-delims, ':',
// '@', '/', '?' and '%' (checked for its two hex digits by the caller).
bool IsPlainUrlChar(char c) {
    return IsAlpha(c) || IsDigit(c) || std::strchr("-._~!$&'()*+,;=:@/?%", c) != nullptr;
}

// A token character of a header name (RFC 9110).
bool IsTokenChar(char c) {
    return IsAlpha(c) || IsDigit(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// The path's "." and ".." segments, which libcurl removes, and percent-encoded dots, which it may
// treat alike; and every '%' must start an escape.
bool PathNeedsNormalising(std::string_view path) {
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            if (i + 2 >= path.size() || !IsHexDigit(path[i + 1]) || !IsHexDigit(path[i + 2])) {
                return true;
            }
            if (path[i + 1] == '2' && Lower(path[i + 2]) == 'e') {
                return true;
            }
        }
    }
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// A DNS name of letters, digits, '-' and '.'; one whose last label starts with a digit must be a
// dotted-quad IPv4 address (libcurl rewrites "127.1" and its kin into one).
bool IsPlainHostName(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-') {
        return false;
    }
    for (char c : host) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<LightUrl> ParseLightUrl(const std::string& url) {
    for (char c : url) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            return std::nullopt;  // spaces, controls, non-ASCII: libcurl's to encode or refuse
        }
    }
    const size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        return std::nullopt;
    }
    LightUrl out;
    const std::string_view scheme(url.data(), scheme_end);
    if (EqualsNoCase(scheme, "https")) {
        out.tls = true;
    } else if (!EqualsNoCase(scheme, "http")) {
        return std::nullopt;
    }
    const size_t authority_start = scheme_end + 3;
    const size_t authority_end = std::min(url.find_first_of("/?#", authority_start), url.size());
    const std::string_view authority(url.data() + authority_start, authority_end - authority_start);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view port_text;
    bool ipv6 = false;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        out.host = std::string(authority.substr(1, close - 1));
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return std::nullopt;
            }
            port_text = rest.substr(1);
            if (port_text.empty()) {
                return std::nullopt;
            }
        }
        unsigned char address[16];
        if (out.host.find('%') != std::string::npos ||
            ::inet_pton(AF_INET6, out.host.c_str(), address) != 1) {
            return std::nullopt;
        }
        ipv6 = true;
        out.host_is_ip = true;
    } else {
        const size_t colon = authority.find(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            port_text = authority.substr(colon + 1);
            if (port_text.empty()) {
                return std::nullopt;
            }
        }
        if (!IsPlainHostName(out.host)) {
            return std::nullopt;
        }
        const size_t last_dot = out.host.rfind('.');
        const char last_label_first = out.host[last_dot == std::string::npos ? 0 : last_dot + 1];
        if (IsDigit(last_label_first) || out.host.back() == '.') {
            unsigned char address[4];
            if (::inet_pton(AF_INET, out.host.c_str(), address) != 1) {
                return std::nullopt;
            }
            out.host_is_ip = true;
        }
    }
    const int default_port = out.tls ? 443 : 80;
    out.port = default_port;
    if (!port_text.empty()) {
        if (port_text.size() > 5 || port_text.front() == '0' ||
            !std::all_of(port_text.begin(), port_text.end(), IsDigit)) {
            return std::nullopt;
        }
        out.port = std::stoi(std::string(port_text));
        if (out.port < 1 || out.port > 65535) {
            return std::nullopt;
        }
    }
    const size_t fragment = std::min(url.find('#', authority_end), url.size());
    const std::string_view target(url.data() + authority_end, fragment - authority_end);
    const size_t query = std::min(target.find('?'), target.size());
    const std::string_view path = target.substr(0, query);
    if (!std::all_of(target.begin(), target.end(), IsPlainUrlChar) || PathNeedsNormalising(path)) {
        return std::nullopt;
    }
    out.target = (path.empty() ? "/" : "") + std::string(target);
    const std::string bracketed = ipv6 ? "[" + out.host + "]" : out.host;
    out.host_header = out.port == default_port ? bracketed : bracketed + ":" + std::to_string(out.port);
    out.for_log = std::string(out.tls ? "https://" : "http://") + bracketed +
                  (port_text.empty() ? "" : ":" + std::to_string(out.port)) +
                  (path.empty() ? "/" : std::string(path));
    return out;
}

bool IsPlainHeaderLine(const std::string& line) {
    const size_t colon = line.find(':');
    std::string_view name;
    if (colon != std::string::npos) {
        name = std::string_view(line).substr(0, colon);
        // libcurl drops a header whose value is blank.
        if (Trim(std::string_view(line).substr(colon + 1)).empty()) {
            return false;
        }
    } else {
        if (line.size() < 2 || line.back() != ';') {
            return false;
        }
        name = std::string_view(line).substr(0, line.size() - 1);
    }
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
        return false;
    }
    // Headers libcurl writes itself, replaces with the caller's, or treats by the request's kind.
    for (std::string_view own : {"Host", "Accept", "Cookie", "Content-Length", "Transfer-Encoding",
                                 "Connection", "Expect", "Upgrade", "TE", "Authorization",
                                 "Proxy-Authorization", "Proxy-Connection"}) {
        if (EqualsNoCase(name, own)) {
            return false;
        }
    }
    return true;
}

std::string BuildGetRequest(const LightUrl& url, const std::vector<std::string>& header_lines,
                            const std::string& cookies) {
    std::string text;
    text.reserve(128 + url.target.size() + cookies.size() + 64 * header_lines.size());
    text += "GET ";
    text += url.target;
    text += " HTTP/1.1\r\nHost: ";
    text += url.host_header;
    text += "\r\nAccept: */*\r\n";
    if (!cookies.empty()) {
        text += "Cookie: ";
        text += cookies;
        text += "\r\n";
    }
    for (const std::string& line : header_lines) {
        if (line.find(':') == std::string::npos) {
            text.append(line, 0, line.size() - 1);  // "Name;": the header with an empty value
            text += ":\r\n";
        } else {
            text += line;
            text += "\r\n";
        }
    }
    text += "\r\n";
    return text;
}

void ReplyReader::Fail(State state, std::string error) {
    m_state = state;
    m_error = std::move(error);
    m_step = Step::kFinished;
}

bool ReplyReader::TakeLine(const char*& data, const char* end) {
    if (m_line_done) {
        m_line.clear();
        m_line_done = false;
    }
    const char* newline = static_cast<const char*>(std::memchr(data, '\n', end - data));
    const char* stop = newline != nullptr ? newline : end;
    const bool header = m_step == Step::kStatusLine || m_step == Step::kHeaders ||
                        m_step == Step::kTrailers;
    const size_t limit = header ? kMaxHeaderBytes - std::min(m_header_bytes, kMaxHeaderBytes)
                                : size_t{1024};
    if (m_line.size() + static_cast<size_t>(stop - data) > limit) {
        Fail(State::kBad, header ? "reply headers too large" : "chunk size line too long");
        return false;
    }
    m_line.append(data, stop);
    if (newline == nullptr) {
        data = end;
        return false;
    }
    data = newline + 1;
    if (header) {
        m_header_bytes += m_line.size() + 1;
    }
    if (!m_line.empty() && m_line.back() == '\r') {
        m_line.pop_back();
    }
    m_line_done = true;
    return true;
}

void ReplyReader::OnStatusLine() {
    // "HTTP/1.x NNN[ reason]"
    const std::string& line = m_line;
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || (line[7] != '0' && line[7] != '1') ||
        line[8] != ' ' || !IsDigit(line[9]) || !IsDigit(line[10]) || !IsDigit(line[11]) ||
        line[9] == '0' || (line.size() > 12 && line[12] != ' ')) {
        Fail(State::kBad, "malformed status line");
        return;
    }
    m_code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    if (m_code == 101) {
        Fail(State::kBad, "unexpected protocol switch");
        return;
    }
    m_interim = m_code < 200;
    m_content_length.reset();
    m_chunked = false;
    m_http11 = line[7] == '1';
    m_close = false;
    m_step = Step::kHeaders;
}

void ReplyReader::OnHeaderLine() {
    const size_t colon = m_line.find(':');
    if (colon == std::string::npos) {
        return;  // not a header (a folded line, a stray text): libcurl passes such lines over too
    }
    const std::string_view name = Trim(std::string_view(m_line).substr(0, colon));
    const std::string_view value = Trim(std::string_view(m_line).substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
        if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), IsDigit)) {
            Fail(State::kBad, "invalid Content-Length");
            return;
        }
        const unsigned long long length = std::stoull(std::string(value));
        if (m_content_length && *m_content_length != length) {
            Fail(State::kBad, "conflicting Content-Length headers");
            return;
        }
        m_content_length = length;
    } else if (EqualsNoCase(name, "Connection")) {
        size_t start = 0;
        while (start <= value.size()) {
            const size_t comma = std::min(value.find(',', start), value.size());
            m_close = m_close || EqualsNoCase(Trim(value.substr(start, comma - start)), "close");
            start = comma + 1;
        }
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        size_t start = 0;
        while (start <= value.size()) {
            const size_t comma = std::min(value.find(',', start), value.size());
            if (EqualsNoCase(Trim(value.substr(start, comma - start)), "chunked")) {
                m_chunked = true;
            }
            start = comma + 1;
        }
    }
}

void ReplyReader::OnHeadersEnd() {
    if (m_interim) {
        m_step = Step::kStatusLine;  // "100 Continue" and its kin: the real reply follows
        return;
    }
    if (m_code == 204 || m_code == 304) {
        m_step = Step::kFinished;
        m_state = State::kDone;
    } else if (m_chunked) {
        m_step = Step::kChunkSize;
    } else if (m_content_length) {
        if (*m_content_length > m_max_body) {
            Fail(State::kTooLarge, "reply larger than the limit");
            return;
        }
        m_remaining = *m_content_length;
        m_body.reserve(static_cast<size_t>(std::min<unsigned long long>(m_remaining, 1 << 20)));
        m_step = m_remaining > 0 ? Step::kBodyByLength : Step::kFinished;
        m_state = m_remaining > 0 ? State::kMore : State::kDone;
    } else {
        m_step = Step::kBodyUntilClose;
    }
}

void ReplyReader::OnChunkSizeLine() {
    std::string_view line = m_line;
    const size_t extension = std::min(line.find(';'), line.size());
    const std::string_view digits = Trim(line.substr(0, extension));
    if (digits.empty() || digits.size() > 15 ||
        !std::all_of(digits.begin(), digits.end(), IsHexDigit)) {
        Fail(State::kBad, "malformed chunk size");
        return;
    }
    unsigned long long size = 0;
    for (char c : digits) {
        size = size * 16 + static_cast<unsigned long long>(win32::HexDigitValue(c));
    }
    if (size == 0) {
        m_step = Step::kTrailers;
        return;
    }
    if (size > m_max_body - m_body.size()) {
        Fail(State::kTooLarge, "reply larger than the limit");
        return;
    }
    m_remaining = size;
    m_step = Step::kChunkData;
}

void ReplyReader::AppendBody(const char* data, size_t size) {
    if (size > m_max_body - m_body.size()) {
        Fail(State::kTooLarge, "reply larger than the limit");
        return;
    }
    m_body.append(data, size);
}

ReplyReader::State ReplyReader::Feed(const char* data, size_t size) {
    const char* end = data + size;
    while (m_state == State::kMore && data < end) {
        switch (m_step) {
            case Step::kStatusLine:
                if (TakeLine(data, end)) {
                    OnStatusLine();
                }
                break;
            case Step::kHeaders:
            case Step::kTrailers:
                if (TakeLine(data, end)) {
                    if (!m_line.empty()) {
                        if (m_step == Step::kHeaders) {
                            OnHeaderLine();
                        }
                    } else if (m_step == Step::kHeaders) {
                        OnHeadersEnd();
                    } else {
                        m_step = Step::kFinished;
                        m_state = State::kDone;
                    }
                }
                break;
            case Step::kBodyByLength:
            case Step::kChunkData: {
                const size_t take =
                    static_cast<size_t>(std::min<unsigned long long>(m_remaining, end - data));
                AppendBody(data, take);
                data += take;
                m_remaining -= take;
                if (m_state == State::kMore && m_remaining == 0) {
                    if (m_step == Step::kChunkData) {
                        m_step = Step::kChunkDataEnd;
                    } else {
                        m_step = Step::kFinished;
                        m_state = State::kDone;
                    }
                }
                break;
            }
            case Step::kChunkDataEnd:
                if (TakeLine(data, end)) {
                    if (!m_line.empty()) {
                        Fail(State::kBad, "malformed chunk end");
                    } else {
                        m_step = Step::kChunkSize;
                    }
                }
                break;
            case Step::kChunkSize:
                if (TakeLine(data, end)) {
                    OnChunkSizeLine();
                }
                break;
            case Step::kBodyUntilClose:
                AppendBody(data, static_cast<size_t>(end - data));
                data = end;
                break;
            case Step::kFinished:
                return m_state;
        }
        if (m_line_done) {
            m_line.clear();
            m_line_done = false;
        }
    }
    m_trailing = m_trailing || (m_state == State::kDone && data < end);
    return m_state;
}

bool ReplyReader::KeepsConnection() const {
    return m_state == State::kDone && m_http11 && !m_close && !m_until_close && !m_trailing;
}

ReplyReader::State ReplyReader::End() {
    if (m_state != State::kMore) {
        return m_state;
    }
    if (m_step == Step::kBodyUntilClose) {
        m_until_close = true;
        m_step = Step::kFinished;
        m_state = State::kDone;
    } else {
        Fail(State::kBad, m_step == Step::kStatusLine && m_code == 0 && m_header_bytes == 0
                              ? "connection closed without a reply"
                              : "connection closed before the reply ended");
    }
    return m_state;
}

}  // namespace httptools
