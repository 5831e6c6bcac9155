// HTTP header names and the header managers that hold one message's first line and headers.
// CHttpAtomList is the process-wide table of header and method names (any thread; its own lock);
// an atom is the table's one stored copy of a name, compared by pointer. Names received from the
// network are only looked up, never added: a name the table does not know stays as text in its
// entry and is compared case-insensitively. A header manager belongs to one connection and is
// used on that connection's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

// A header or method name owned by the table; null means none.
using HttpAtom = const char*;

class CHttpAtomList {
public:
    static CHttpAtomList* Instance();

    // The atom of `name` (blanks around it ignored, case ignored). A name the table does not
    // know is added when `add` is set, else null. Null, after an assertion line, for an empty
    // name.
    HttpAtom ResolveAtom(std::string_view name, bool add);
    // Lookup only: never adds, never logs.
    HttpAtom Find(std::string_view name);

private:
    CHttpAtomList();
    struct Impl;
    Impl* m_impl;  // lives as long as the process
};

// Built-in atoms (canonical spellings).
namespace HttpAtoms {
extern const HttpAtom Accept, AcceptRanges, Authorization, CacheControl, Connection,
    ContentLength, ContentRange, ContentType, Cookie, Date, Expect, Host, KeepAlive, Location,
    ProxyAuthenticate, ProxyAuthorization, ProxyConnection, Range, Referer, Server, SetCookie,
    TransferEncoding, UserAgent, WwwAuthenticate;
extern const HttpAtom MethodOptions, MethodHead, MethodPost, MethodPut, MethodGet, MethodIndex,
    MethodDelete, MethodTrace, MethodConnect, MethodMPost;
}  // namespace HttpAtoms

// Removes ' ' (not tabs) from the ends.
void TrimLeftBlanks(std::string& text);
void TrimRightBlanks(std::string& text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// True when the text holds a carriage return or a line feed (refused in outgoing values).
bool HasLineBreak(std::string_view text);

// Strict decimal of a "Content-Length" value: digits only (SP and HTAB around allowed), at most
// 2^63-1. False for anything else (sign, garbage, overflow, empty, a list).
bool ParseContentLengthValue(std::string_view text, uint64_t& out);
// SP and HTAB, the blanks around a received header value (RFC 9110 5.6.3).
inline bool IsHttpBlank(char c) {
    return c == ' ' || c == '\t';
}
// `text` without SP and HTAB at its ends.
inline std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsHttpBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsHttpBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

class CHttpHeaderMgr {
public:
    // Result of reading "Content-Length".
    enum class LengthState { kAbsent, kValid, kInvalid };
    // What "Transfer-Encoding" says of the body's framing: absent; "chunked" alone; chunked as
    // the last of several codings; present without chunked last (never chunk-decoded).
    enum class CodingState { kAbsent, kChunkedOnly, kChunkedLast, kNotChunked };

    CHttpHeaderMgr();
    virtual ~CHttpHeaderMgr();

    // An empty (after trimming) value removes the header. A present header keeps its place:
    // single-valued names replace, Set-Cookie and the two challenge headers join with a line
    // feed, every other name joins with ", ". Always 1.
    int SetHeader(HttpAtom atom, std::string_view value);
    // As SetHeader, but a present header's value is replaced in place whatever its name: what a
    // user sets for an outgoing message.
    int ReplaceHeader(HttpAtom atom, std::string_view value);
    // ReplaceHeader for a header the program's user sets by name (added to the table as a header
    // name when new) with a value that may be null (empty). QV_OK; QV_ERROR_NOT_FOUND for a name
    // the table refuses; QV_ERROR_FAILURE for a value with a line break, which would end the
    // header early and start another (logged for `caller`, the user's call, and `owner`).
    QvResult ReplaceUserHeader(const char* name, const char* value, const char* caller,
                               const void* owner);
    // The same for a name given as text: a known name uses its atom, another one is kept as
    // text in the entry (nothing is added to the table).
    int SetHeaderByName(std::string_view name, std::string_view value);
    // 1 and the value when present; 0 when absent (`out` untouched).
    int GetHeader(HttpAtom atom, CStringWrapper& out) const;
    int GetHeaderByName(std::string_view name, CStringWrapper& out) const;

    // One received line with its CR LF: the first line, a header line or the empty line that
    // ends the block. 1 or 0 (refused; logged). Refused in any head: a CR or NUL inside a line; a
    // first header line that begins with a blank. A line that begins with a blank continues the
    // header before it: refused in a request head, joined with one blank in a response head
    // (refused when it continues "Content-Length" or "Transfer-Encoding").
    int ParseLine(std::string_view line);
    // A header line without CR LF; lines without separator are ignored (1). 0 (logged) for a
    // line that reads as a framing header ("Content-Length", "Transfer-Encoding") other than
    // through "Name:" with no blank before the colon, or with an empty value; in a request head
    // also for any name with a blank in it before the colon (RFC 9112 5.1).
    int ParseHeaderLine(std::string_view line);
    // Every entry as "Name: value" CR LF; a joined value is written one line per part.
    void AppendHeaders(std::string& out) const;

    // The declared body length (strict, see ParseContentLengthValue).
    virtual LengthState GetContentLength(uint64_t& out) const;
    // The codings of "Transfer-Encoding" (several lines read as one list; empty elements and
    // blanks around them ignored, names compared without case).
    CodingState GetTransferCoding() const;

    virtual int Clear();
    bool HaveAllHeaders() const { return m_haveAllHeaders; }
    bool HaveFirstLine() const { return m_haveFirstLine; }
    size_t EntryCount() const { return m_count; }

protected:
    // Which head this manager reads; set once by the derived constructor.
    enum class HeadKind { kPlain, kRequest, kResponse };
    explicit CHttpHeaderMgr(HeadKind kind);

    virtual int ParseFirstLine_t(std::string_view line);
    // Called at the empty line that ends a received head: false (logged) refuses the head.
    virtual bool CheckFraming() const { return true; }

private:
    struct Entry {
        HttpAtom atom;     // null for a name the table does not know
        std::string name;  // that name (only when atom is null)
        std::string value;
    };
    // A header line after the first line (without CR LF), continuations included.
    int ParseFieldLine(std::string_view line);
    // Parses the response header line held back for continuations, if any.
    int FlushHeldLine();
    // The part of ParseHeaderLine that checks a framing header's line. `colon`: the separator
    // was ':'.
    bool FramingNameIsSound(HttpAtom atom, std::string_view rawName, bool colon) const;
    Entry* FindEntry(HttpAtom atom, std::string_view name);
    const Entry* FindEntry(HttpAtom atom, std::string_view name) const;
    void SetEntry(HttpAtom atom, std::string_view name, std::string_view value);

    const HeadKind m_kind;
    bool m_haveAllHeaders = false;
    bool m_haveFirstLine = false;
    // A response header line held until the next line shows whether continuations follow.
    std::string m_heldLine;
    bool m_lineHeld = false;
    bool m_heldFolded = false;  // continuations were joined to it
    // Two received "Content-Length" lines that disagree: the message has no usable length.
    bool m_conflictingLength = false;
    // In insertion order, the first m_count in use; the slots behind them keep their strings'
    // storage from earlier messages.
    std::vector<Entry> m_entries;
    size_t m_count = 0;
};

class CHttpRequestHeaderMgr : public CHttpHeaderMgr {
public:
    CHttpRequestHeaderMgr();

    // 1 when `atom` is one of the ten built-in methods (stored), 0 otherwise.
    int SetMethod(HttpAtom atom);
    // The method text ("" when none). A received method the table does not know is kept as text.
    std::string_view GetMethodText() const;
    HttpAtom GetMethodAtom() const { return m_method; }

    void SetRequestUri(std::string_view uri) { m_requestUri = uri; }
    const std::string& GetRequestUri() const { return m_requestUri; }
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }

    // Request line and header lines, without the final empty line.
    void Flatten(std::string& out) const;
    int Clear() override;

protected:
    int ParseFirstLine_t(std::string_view line) override;
    // A body is framed one way only: "Transfer-Encoding" is exactly one "chunked", with no
    // "Content-Length" beside it, in an HTTP/1.1 request (RFC 9112 6.1, 6.3).
    bool CheckFraming() const override;

private:
    HttpAtom m_method = nullptr;
    std::string m_methodText;  // a received method not in the table
    int m_version = 0;         // 10, 11, or 0 when not set
    std::string m_requestUri;
};

class CHttpResponseHeaderMgr : public CHttpHeaderMgr {
public:
    CHttpResponseHeaderMgr();

    void SetStatus(int status) { m_status = status; }
    int GetStatus() const { return m_status; }
    void SetReason(std::string_view reason) { m_reason = reason; }
    const std::string& GetReason() const { return m_reason; }
    void SetVersion(int version) { m_version = version; }
    int GetVersion() const { return m_version; }

    // Status line and header lines, without the final empty line.
    void Flatten(std::string& out) const;
    // 1xx, 204 and 304 have no body whatever they declare (RFC 9112 6.3). A 205 is framed by
    // its head like any other answer (a peer may send its empty body as one "0" chunk); without
    // a length or a coding its body is empty, as the status allows no other.
    bool HasNoBody() const;
    // 0 for the statuses without a body and for a 205 that declares none, else the declared
    // length.
    LengthState GetContentLength(uint64_t& out) const override;
    int Clear() override;

protected:
    int ParseFirstLine_t(std::string_view line) override;

private:
    int m_version = 0;
    int m_status = -1;
    std::string m_reason;
};
