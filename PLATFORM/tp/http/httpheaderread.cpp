// Reading received heads into the header managers: the line state machine of a head, header
// lines, continuations, and the checks that keep a message's framing to one reading (RFC 9112
// 2.2, 5, 6). Part of the header managers of httpheader.h; same threads.
#include "tp/http/httpheader.h"

#include <cstring>
#include <string>
#include <string_view>

#include "qvbase/logwrapper.h"

namespace {

bool IsFramingAtom(HttpAtom atom) {
    return atom == HttpAtoms::ContentLength || atom == HttpAtoms::TransferEncoding;
}

// A byte a field name may hold (tchar, RFC 9110 5.6.2).
bool IsTokenByte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

bool CHttpHeaderMgr::FramingNameIsSound(HttpAtom atom, std::string_view rawName,
                                        bool colon) const {
    // Scanned only up to the first blank or '=': what a lenient peer takes for the name.
    size_t odd = 0;
    while (odd < rawName.size() && !IsHttpBlank(rawName[odd]) && rawName[odd] != '=') {
        ++odd;
    }
    if (colon && odd == rawName.size()) {
        return true;  // "Name:": the one sound form
    }
    // (1) In a request, no blank may stand in a name before its colon (RFC 9112 5.1).
    if (colon && m_kind == HeadKind::kRequest &&
        rawName.find_first_of(" \t") != std::string_view::npos) {
        return false;
    }
    // (2) "Content-Length : 5", "Content-Length 5", "Content-Length=5": read as the length by
    // some peers and as no length by others.
    if (IsFramingAtom(atom)) {
        return false;
    }
    const std::string_view prefix = TrimBlanks(rawName.substr(0, odd));
    return prefix.empty() || !IsFramingAtom(CHttpAtomList::Instance()->Find(prefix));
}

int CHttpHeaderMgr::ParseHeaderLine(std::string_view line) {
    size_t sep = line.find(':');
    const bool colon = sep != std::string_view::npos;
    for (char alternative : {' ', '\t', '='}) {
        if (sep == std::string_view::npos) {
            sep = line.find(alternative);
        }
    }
    const std::string_view rawName = line.substr(0, sep == std::string_view::npos ? line.size()
                                                                                  : sep);
    const std::string_view name = TrimBlanks(rawName);
    // Names are tokens (RFC 9110 5.1): "Content-Length\x01: 5" is an unknown header to some
    // readers and the length to others that drop the byte. Blanks and '=' are judged below.
    for (char c : rawName) {
        if (!IsTokenByte(c) && !IsHttpBlank(c) && c != '=') {
            QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseHeaderLine, name is no token. line="
                                     << std::string(line.substr(0, 200)).c_str() << this);
            return 0;
        }
    }
    const HttpAtom atom = name.empty() ? nullptr : CHttpAtomList::Instance()->Find(name);
    // The usual "Name:" form is sound as it is; only the others are looked at closely. A
    // built-in name found untrimmed holds no blank and no '='.
    bool plain = colon;
    if (atom == nullptr || name.size() != rawName.size()) {
        for (size_t i = 0; plain && i < rawName.size(); ++i) {
            plain = !IsHttpBlank(rawName[i]) && rawName[i] != '=';
        }
    }
    if (!plain && !FramingNameIsSound(atom, rawName, colon)) {
        QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseHeaderLine, refused header name. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    if (sep == std::string_view::npos || sep == 0 || name.empty()) {
        return 1;
    }
    const std::string_view value = TrimBlanks(line.substr(sep + 1));
    if (IsFramingAtom(atom)) {
        // An empty value would remove the header an earlier line declared.
        if (value.empty()) {
            QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseHeaderLine, empty " << atom << this);
            return 0;
        }
        const Entry* earlier = FindEntry(atom, {});
        if (atom == HttpAtoms::ContentLength && earlier != nullptr && earlier->value != value) {
            m_conflictingLength = true;
        }
    }
    SetEntry(atom, name, value);
    return 1;
}

int CHttpHeaderMgr::FlushHeldLine() {
    if (!m_lineHeld) {
        return 1;
    }
    m_lineHeld = false;
    if (m_heldFolded) {
        // A continuation never alters the framing: "Content-Length:" CR LF " 28" is no length
        // to some peers and 28 to others.
        const size_t sep = m_heldLine.find_first_of(": \t=");
        const std::string_view name =
            TrimBlanks(std::string_view(m_heldLine).substr(0, sep));
        if (!name.empty() && IsFramingAtom(CHttpAtomList::Instance()->Find(name))) {
            QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseLine, continued framing header "
                                     << std::string(name).c_str() << this);
            return 0;
        }
    }
    return ParseHeaderLine(m_heldLine);
}

int CHttpHeaderMgr::ParseFieldLine(std::string_view line) {
    if (IsHttpBlank(line.front())) {
        // An obsolete continuation (RFC 9112 5.2). A request carrying one is refused, and so is
        // any head whose first header line is one (RFC 9112 2.2); in a response it joins the
        // line before with one blank.
        if (m_kind == HeadKind::kRequest || !m_lineHeld) {
            QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseLine, line begins with a blank. line="
                                     << std::string(line.substr(0, 200)).c_str() << this);
            return 0;
        }
        const std::string_view more = TrimBlanks(line);
        if (!more.empty()) {
            m_heldLine.append(" ").append(more);
        }
        m_heldFolded = true;
        return 1;
    }
    if (m_kind != HeadKind::kResponse) {
        return ParseHeaderLine(line);
    }
    const int rv = FlushHeldLine();
    m_heldLine.assign(line);
    m_lineHeld = true;
    m_heldFolded = false;
    return rv;
}

int CHttpHeaderMgr::ParseLine(std::string_view line) {
    if (m_haveAllHeaders) {
        QvAssertFailed(__FILE__, __LINE__, "!m_haveAllHeaders");
        return 1;
    }
    if (line.size() < 2 || line.substr(line.size() - 2) != "\r\n") {
        QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseLine, not a line. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    line.remove_suffix(2);
    // A CR that ends no line is a line end to some peers and a byte of the value to others; a
    // NUL cuts a value short for every reader of it as C text (RFC 9112 2.2, RFC 9110 5.5).
    if (std::memchr(line.data(), '\r', line.size()) != nullptr ||
        std::memchr(line.data(), '\0', line.size()) != nullptr) {
        QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseLine, bare CR or NUL in a line" << this);
        return 0;
    }
    if (!line.empty()) {
        if (!m_haveFirstLine) {
            const int rv = ParseFirstLine_t(line);
            m_haveFirstLine = rv != 0;
            return rv;
        }
        return ParseFieldLine(line);
    }
    if (!m_haveFirstLine) {
        // A request may follow a client's extra CR LF after a POST body (RFC 9112 2.2); such
        // lines still count towards the head's limits.
        if (m_kind == HeadKind::kRequest) {
            return 1;
        }
        QV_LOG(QV_LOG_ERROR, "CHttpHeaderMgr::ParseLine, no first line!" << this);
        return 0;
    }
    if (FlushHeldLine() == 0 || !CheckFraming()) {
        return 0;
    }
    m_haveAllHeaders = true;
    return 1;
}

CHttpHeaderMgr::CodingState CHttpHeaderMgr::GetTransferCoding() const {
    const Entry* entry = FindEntry(HttpAtoms::TransferEncoding, {});
    if (entry == nullptr) {
        return CodingState::kAbsent;
    }
    size_t codings = 0;
    bool chunkedLast = false;
    std::string_view rest = entry->value;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view coding = TrimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!coding.empty()) {
            ++codings;
            chunkedLast = EqualsNoCase(coding, "chunked");
        }
    }
    if (!chunkedLast) {
        return CodingState::kNotChunked;
    }
    return codings == 1 ? CodingState::kChunkedOnly : CodingState::kChunkedLast;
}

bool CHttpRequestHeaderMgr::CheckFraming() const {
    const CodingState coding = GetTransferCoding();
    if (coding == CodingState::kAbsent) {
        return true;
    }
    // "gzip, chunked" or an unknown coding cannot be read here; beside a "Content-Length", or
    // in an HTTP/1.0 request, its framing is read one way by some peers and another by others.
    uint64_t length = 0;
    if (coding != CodingState::kChunkedOnly ||
        CHttpHeaderMgr::GetContentLength(length) != LengthState::kAbsent || m_version != 11) {
        QV_LOG(QV_LOG_ERROR, "CHttpRequestHeaderMgr::CheckFraming, refused Transfer-Encoding"
                                 << this);
        return false;
    }
    return true;
}
