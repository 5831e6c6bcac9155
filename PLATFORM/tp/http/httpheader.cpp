/*
 * Keeps one HTTP message head: a process-wide table turns header and method names into shared
 * pointers (atoms), and each header manager stores its headers as entries keyed by atom, or by
 * text for names the table does not know. Built-in names are found without a lock in a fixed
 * hashed table, while names added at run time live in a mutex-guarded map whose texts are never
 * freed. Entries are added, joined, replaced or removed through SetEntry and written out by
 * AppendHeaders. The request and response managers parse and flatten their first line and adjust
 * the body-length rules. Clear readies a manager for the next message and keeps the entries'
 * storage.
 */
#include "tp/http/httpheader.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "qvbase/logwrapper.h"

namespace {

// Orders names by their common prefix without case, then shorter first: "Ab" sorts before "abc"
// because the first two characters match and 2 < 3; "HOST" and "host" are equivalent keys.
struct NoCaseLess {
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = std::min(a.size(), b.size());
        const int c = strncasecmp(a.data(), b.data(), n);
        return c != 0 ? c < 0 : a.size() < b.size();
    }
};

// Registration order is fixed: header names, then methods.
const char* const kBuiltIns[] = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Accept-Ranges", "Age",
    "Allow", "Authentication", "Authorization", "Cache-Control", "Connection", "Content-Base",
    "Content-Encoding", "Content-Language", "Content-Length", "Content-Location", "Content-MD5",
    "Content-Range", "Content-Transfer-Encoding", "Content-Type", "Date", "Derived-From", "Etag",
    "Expect", "Expires", "From", "Forwarded", "Host", "If-Match", "If-Match-Any",
    "If-Modified-Since", "If-None-Match", "If-None-Match-Any", "If-Range", "If-Unmodified-Since",
    "Keep-Alive", "Last-Modified", "Link", "Location", "Max-Forwards", "Message-Id", "Mime",
    "Pragma", "Vary", "Proxy-Authenticate", "Proxy-Authorization", "Proxy-Connection", "Range",
    "Referer", "Retry-After", "Server", "TE", "Title", "Trailer", "Transfer-Encoding", "Upgrade",
    "URI", "User-Agent", "Version", "Warning", "WWW-Authenticate", "Set-Cookie", "Cookie",
    "Content-Disposition",
    // methods
    "OPTIONS", "HEAD", "POST", "PUT", "GET", "INDEX", "DELETE", "TRACE", "CONNECT", "M-POST"};
// Index of "OPTIONS" in kBuiltIns; IsMethodAtom treats entries from here to the end as methods, so
// names must not be inserted between the header names and the methods.
constexpr size_t kMethodBegin = 64;
// 64 header names plus 10 methods; a changed count breaks kMethodBegin or this check.
static_assert(sizeof(kBuiltIns) / sizeof(kBuiltIns[0]) == 74);

// Case-sensitive exact match that returns kBuiltIns' own pointer, the same pointer BuiltInTable
// stores, so atoms from either compare equal by pointer.
HttpAtom BuiltIn(std::string_view name) {
    for (const char* text : kBuiltIns) {
        if (name == text) {
            return text;
        }
    }
    return nullptr;
}

// Compares pointers, not text: only the table's stored method strings count, and null is never a
// method.
bool IsMethodAtom(HttpAtom atom) {
    for (size_t i = kMethodBegin; i < std::size(kBuiltIns); ++i) {
        if (kBuiltIns[i] == atom) {
            return true;
        }
    }
    return false;
}

// How a second value for a header already present is merged: overwrite, join with a line feed, or
// join with ", ".
enum class Join { kReplace, kLine, kComma };

Join JoinOf(HttpAtom atom) {
    using namespace HttpAtoms;
    // Built once, on the first call; each of these names keeps only its latest value.
    static const HttpAtom kSingle[] = {
        BuiltIn("Accept-Charset"), ContentType,        ContentLength,
        UserAgent,                 Referer,            Host,
        Authorization,             ProxyAuthorization, BuiltIn("If-Modified-Since"),
        BuiltIn("If-Unmodified-Since"), BuiltIn("From"), Location,
        BuiltIn("Max-Forwards")};
    if (atom == SetCookie || atom == WwwAuthenticate || atom == ProxyAuthenticate) {
        return Join::kLine;
    }
    for (HttpAtom single : kSingle) {
        if (single == atom) {
            return Join::kReplace;
        }
    }
    return Join::kComma;
}

// Strips only ' ', unlike TrimBlanks, which also strips tabs.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

namespace HttpAtoms {
const HttpAtom Accept = BuiltIn("Accept"), AcceptRanges = BuiltIn("Accept-Ranges"),
               Authorization = BuiltIn("Authorization"), CacheControl = BuiltIn("Cache-Control"),
               Connection = BuiltIn("Connection"), ContentLength = BuiltIn("Content-Length"),
               ContentRange = BuiltIn("Content-Range"), ContentType = BuiltIn("Content-Type"),
               Cookie = BuiltIn("Cookie"), Date = BuiltIn("Date"), Expect = BuiltIn("Expect"),
               Host = BuiltIn("Host"), KeepAlive = BuiltIn("Keep-Alive"),
               Location = BuiltIn("Location"), ProxyAuthenticate = BuiltIn("Proxy-Authenticate"),
               ProxyAuthorization = BuiltIn("Proxy-Authorization"),
               ProxyConnection = BuiltIn("Proxy-Connection"), Range = BuiltIn("Range"),
               Referer = BuiltIn("Referer"), Server = BuiltIn("Server"),
               SetCookie = BuiltIn("Set-Cookie"),
               TransferEncoding = BuiltIn("Transfer-Encoding"),
               UserAgent = BuiltIn("User-Agent"), WwwAuthenticate = BuiltIn("WWW-Authenticate");
const HttpAtom MethodOptions = BuiltIn("OPTIONS"), MethodHead = BuiltIn("HEAD"),
               MethodPost = BuiltIn("POST"), MethodPut = BuiltIn("PUT"),
               MethodGet = BuiltIn("GET"), MethodIndex = BuiltIn("INDEX"),
               MethodDelete = BuiltIn("DELETE"), MethodTrace = BuiltIn("TRACE"),
               MethodConnect = BuiltIn("CONNECT"), MethodMPost = BuiltIn("M-POST");
}  // namespace HttpAtoms

void TrimLeftBlanks(std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // With no non-blank character, find returns npos and the whole text is erased.
    text.erase(0, first == std::string::npos ? text.size() : first);
}

void TrimRightBlanks(std::string& text) {
    const size_t last = text.find_last_not_of(' ');
    // npos means all blanks, so erase(0) empties the string; otherwise everything after the last
    // non-blank goes.
    text.erase(last == std::string::npos ? 0 : last + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Sizes are checked first, so strncasecmp never reads past the shorter view.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}


bool ParseContentLengthValue(std::string_view text, uint64_t& out) {
    text = TrimBlanks(text);
    // Nineteen digits at most keep the loop from overflowing uint64_t, since 10^19-1 is below
    // 2^64.
    if (text.empty() || text.size() > 19) {
        return false;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Nineteen digits can still exceed the signed range: "9223372036854775808" parses, then is
    // refused here.
    if (value > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    out = value;
    return true;
}

// ---- CHttpAtomList ----

namespace {

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool EqualsFolded(const char* a, const char* b, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The built-in names in an open-addressed table keyed by length and three case-folded
// characters: a lookup is one hash and, nearly always, one comparison of equal lengths. Filled
// once, read-only afterwards, so lookups take no lock.
class BuiltInTable {
public:
    // Linear probing from the hash slot; with 74 names in 256 slots an empty slot always exists,
    // so insertion ends and Find stops at the first empty slot.
    BuiltInTable() {
        for (const char* text : kBuiltIns) {
            const std::string_view name(text);
            size_t slot = Hash(name);
            while (m_slots[slot] != nullptr) {
                slot = (slot + 1) % kSlots;
            }
            m_slots[slot] = text;
            // The longest built-in name is 25 characters, so its length fits in a byte.
            m_lengths[slot] = static_cast<uint8_t>(name.size());
        }
    }

    // The caller must pass a non-empty name, because Hash reads its first and last characters;
    // both CHttpAtomList callers reject empty names first.
    HttpAtom Find(std::string_view name) const {
        for (size_t slot = Hash(name); m_slots[slot] != nullptr; slot = (slot + 1) % kSlots) {
            if (m_lengths[slot] == name.size() &&
                EqualsFolded(m_slots[slot], name.data(), name.size())) {
                return m_slots[slot];
            }
        }
        return nullptr;
    }

private:
    static constexpr size_t kSlots = 256;  // over three times the names: short probe runs

    static size_t Hash(std::string_view name) {
        const auto at = [name](size_t i) {
            return static_cast<size_t>(static_cast<unsigned char>(FoldAscii(name[i])));
        };
        // Example "Host": 4*31 + 'h'(104)*7 + 's'(115)*3 + 't'(116) = 1313, and 1313 % 256 = 33.
        // Characters are folded, so any case gives the same slot.
        return (name.size() * 31 + at(0) * 7 + at(name.size() / 2) * 3 + at(name.size() - 1)) %
               kSlots;
    }

    HttpAtom m_slots[kSlots] = {};
    uint8_t m_lengths[kSlots] = {};
};

}  // namespace

struct CHttpAtomList::Impl {
    BuiltInTable builtIns;
    // Lets Find skip the mutex while no name has been added; it is stored with release after the
    // map insertion and loaded with acquire.
    std::atomic<bool> anyAdded{false};  // set once a name was added at run time
    std::mutex mutex;                   // guards added and owned
    // Keys view the texts in owned, which are never freed, so the views stay valid. Lookup ignores
    // case, so "X-Foo" and "x-foo" share the first spelling's atom.
    std::map<std::string_view, HttpAtom, NoCaseLess> added;
    std::vector<std::unique_ptr<char[]>> owned;  // texts added at run time
};

CHttpAtomList::CHttpAtomList() : m_impl(new Impl) {}

CHttpAtomList* CHttpAtomList::Instance() {
    // Built once, thread-safely, before any lookup returns; never destroyed, so atoms stay
    // valid for every object that outlives static destruction.
    static CHttpAtomList* s_list = new CHttpAtomList;
    return s_list;
}

HttpAtom CHttpAtomList::Find(std::string_view name) {
    // Blanks are trimmed first so that " Host " finds the built-in atom.
    name = Trimmed(name);
    if (name.empty()) {
        return nullptr;
    }
    if (HttpAtom atom = m_impl->builtIns.Find(name); atom != nullptr) {
        return atom;
    }
    // Fast path: before any run-time addition only built-in names can match, so no lock is taken.
    if (!m_impl->anyAdded.load(std::memory_order_acquire)) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->added.find(name);
    return it == m_impl->added.end() ? nullptr : it->second;
}

HttpAtom CHttpAtomList::ResolveAtom(std::string_view name, bool add) {
    name = Trimmed(name);
    if (name.empty()) {
        // An empty name is reported through the assertion helper and yields null rather than an
        // atom.
        QvAssertFailed(__FILE__, __LINE__, "!strValue.empty()");
        return nullptr;
    }
    // Built-in names are found without the lock; only the run-time map needs it.
    if (HttpAtom atom = m_impl->builtIns.Find(name); atom != nullptr) {
        return atom;
    }
    // The lock covers both the lookup and the insertion, so two threads adding the same name get
    // one atom.
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->added.find(name);
    if (it != m_impl->added.end()) {
        return it->second;
    }
    if (!add) {
        return nullptr;
    }
    // A NUL-terminated private copy, because AppendHeaders turns an atom into a string_view by its
    // terminator.
    auto copy = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(copy.get(), name.data(), name.size());
    copy[name.size()] = '\0';
    HttpAtom atom = copy.get();
    m_impl->owned.push_back(std::move(copy));
    m_impl->added.emplace(std::string_view(atom, name.size()), atom);
    m_impl->anyAdded.store(true, std::memory_order_release);
    return atom;
}

// ---- CHttpHeaderMgr ----

CHttpHeaderMgr::CHttpHeaderMgr() : m_kind(HeadKind::kPlain) {}
CHttpHeaderMgr::CHttpHeaderMgr(HeadKind kind) : m_kind(kind) {}
CHttpHeaderMgr::~CHttpHeaderMgr() = default;

CHttpHeaderMgr::Entry* CHttpHeaderMgr::FindEntry(HttpAtom atom, std::string_view name) {
    // Reuses the const search; the entry belongs to this non-const object, so casting the
    // constness away is valid here.
    return const_cast<Entry*>(std::as_const(*this).FindEntry(atom, name));
}

const CHttpHeaderMgr::Entry* CHttpHeaderMgr::FindEntry(HttpAtom atom,
                                                       std::string_view name) const {
    for (size_t i = 0; i < m_count; ++i) {
        const Entry& entry = m_entries[i];
        // A non-null atom matches by pointer only. A null atom matches only text-named entries,
        // without case, so an unknown "X-Foo" and "x-foo" share one entry.
        if (atom != nullptr ? entry.atom == atom
                            : entry.atom == nullptr && EqualsNoCase(entry.name, name)) {
            return &entry;
        }
    }
    return nullptr;
}

void CHttpHeaderMgr::SetEntry(HttpAtom atom, std::string_view name, std::string_view value) {
    // Only ' ' is trimmed here; a value of blanks alone counts as empty and removes the header.
    value = Trimmed(value);
    Entry* entry = FindEntry(atom, name);
    if (value.empty()) {
        if (entry != nullptr) {
            // The removed entry's storage moves behind the ones in use, for a later header.
            const auto at = m_entries.begin() + (entry - m_entries.data());
            // Rotating keeps the other entries in order: with [A,B,C] and A removed, this gives
            // [B,C,A] and m_count 2, so A's strings are reused later.
            std::rotate(at, at + 1, m_entries.begin() + static_cast<std::ptrdiff_t>(m_count));
            --m_count;
        }
        return;
    }
    if (entry == nullptr) {
        if (m_count == m_entries.size()) {
            m_entries.emplace_back();
        }
        // A slot of an earlier message keeps its strings' storage: assigning reuses it.
        Entry& slot = m_entries[m_count++];
        slot.atom = atom;
        // Name text is stored only for an unknown name; an atom entry clears it, which keeps
        // FindEntry's text match off atom entries.
        slot.name.assign(atom != nullptr ? std::string_view() : name);
        slot.value.assign(value);
        return;
    }
    // Text-named entries always join with ", ", since only atoms can be single-valued or
    // line-joined.
    switch (atom != nullptr ? JoinOf(atom) : Join::kComma) {
        case Join::kReplace:
            entry->value = value;
            break;
        case Join::kLine:
            // For example, Set-Cookie "a=1" then "b=2" gives "a=1\nb=2", which AppendHeaders
            // writes as two lines.
            entry->value.append("\n").append(value);
            break;
        case Join::kComma:
            entry->value.append(", ").append(value);
            break;
    }
}

int CHttpHeaderMgr::SetHeader(HttpAtom atom, std::string_view value) {
    // A null atom is ignored, yet 1 is still returned.
    if (atom != nullptr) {
        SetEntry(atom, {}, value);
    }
    return 1;
}

int CHttpHeaderMgr::ReplaceHeader(HttpAtom atom, std::string_view value) {
    Entry* entry = atom != nullptr ? FindEntry(atom, {}) : nullptr;
    value = Trimmed(value);
    // A present header with a non-empty value is overwritten whatever JoinOf says. An empty value,
    // or a header not yet present, goes to SetHeader, which removes or appends.
    if (entry != nullptr && !value.empty()) {
        entry->value = value;
        return 1;
    }
    return SetHeader(atom, value);
}

namespace {

// An RFC 9110 token: one or more of the letters, digits and "!#$%&'*+-.^_`|~".
bool IsHttpToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The explicit NUL test is needed because strchr also finds the terminator for '\0'.
        if (c == '\0' ||
            !(std::isalnum(byte) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr)) {
            return false;
        }
    }
    return true;
}

}  // namespace

QvResult CHttpHeaderMgr::ReplaceUserHeader(const char* name, const char* value, const char* caller,
                                           const void* owner) {
    // The token check also rules out empty names and blanks, so ResolveAtom receives the name
    // unchanged and non-empty.
    if (name == nullptr || !IsHttpToken(name)) {
        QV_LOG(QV_LOG_ERROR, caller << ", header name is no token" << owner);
        return QV_ERROR_FAILURE;
    }
    // add is true: a user's new header name becomes a permanent atom in the process-wide table.
    HttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name != nullptr ? name : "", true);
    if (atom == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "atHead.get()");
        return QV_ERROR_NOT_FOUND;
    }
    const std::string_view text = value != nullptr ? value : "";
    // Refused before anything changes, so the message keeps its earlier value.
    if (HasLineBreak(text)) {
        QV_LOG(QV_LOG_ERROR, caller << ", line break in value of " << atom << owner);
        return QV_ERROR_FAILURE;
    }
    // A null or empty value removes the header through ReplaceHeader and still reports QV_OK.
    ReplaceHeader(atom, text);
    return QV_OK;
}

int CHttpHeaderMgr::SetHeaderByName(std::string_view name, std::string_view value) {
    name = Trimmed(name);
    if (name.empty()) {
        return 1;
    }
    // Find never adds: an unknown name gets a null atom and is stored as text by SetEntry.
    SetEntry(CHttpAtomList::Instance()->Find(name), name, value);
    return 1;
}

int CHttpHeaderMgr::GetHeader(HttpAtom atom, CStringWrapper& out) const {
    const Entry* entry = atom != nullptr ? FindEntry(atom, {}) : nullptr;
    if (entry == nullptr) {
        return 0;
    }
    // Copies the stored value, so a joined value comes back with its line feeds.
    out.str().assign(entry->value);
    return 1;
}

int CHttpHeaderMgr::GetHeaderByName(std::string_view name, CStringWrapper& out) const {
    name = Trimmed(name);
    if (name.empty()) {
        return 0;
    }
    // An unknown name gives a null atom, and FindEntry then matches the text without case.
    const Entry* entry = FindEntry(CHttpAtomList::Instance()->Find(name), name);
    if (entry == nullptr) {
        return 0;
    }
    out.str().assign(entry->value);
    return 1;
}

void CHttpHeaderMgr::AppendHeaders(std::string& out) const {
    for (size_t i = 0; i < m_count; ++i) {
        const Entry& entry = m_entries[i];
        const std::string_view name =
            entry.atom != nullptr ? std::string_view(entry.atom) : std::string_view(entry.name);
        std::string_view rest = entry.value;
        // A joined challenge or cookie list goes out one header line per value.
        while (true) {
            const size_t lf = rest.find('\n');
            // substr with npos takes the rest, so a value without a line feed gives exactly one
            // line.
            out.append(name).append(": ").append(rest.substr(0, lf)).append("\r\n");
            if (lf == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(lf + 1);
        }
    }
}

CHttpHeaderMgr::LengthState CHttpHeaderMgr::GetContentLength(uint64_t& out) const {
    // Checked first: disagreeing lengths make the message invalid whatever the stored entry holds.
    if (m_conflictingLength) {
        return LengthState::kInvalid;
    }
    const Entry* entry = FindEntry(HttpAtoms::ContentLength, {});
    if (entry == nullptr) {
        return LengthState::kAbsent;
    }
    return ParseContentLengthValue(entry->value, out) ? LengthState::kValid
                                                      : LengthState::kInvalid;
}

int CHttpHeaderMgr::Clear() {
    // m_heldLine keeps its text, but with m_lineHeld false it is no longer treated as held.
    m_count = 0;  // the entries' storage stays for the next message
    m_conflictingLength = false;
    m_haveAllHeaders = false;
    m_haveFirstLine = false;
    m_lineHeld = false;
    m_heldFolded = false;
    return 1;
}

int CHttpHeaderMgr::ParseFirstLine_t(std::string_view) {
    // A plain manager has no first-line format and refuses every first line.
    return 0;
}

// ---- CHttpRequestHeaderMgr ----

CHttpRequestHeaderMgr::CHttpRequestHeaderMgr() : CHttpHeaderMgr(HeadKind::kRequest) {
    // Qualified call, so this class's reset runs; it then runs the base Clear.
    CHttpRequestHeaderMgr::Clear();
}

int CHttpRequestHeaderMgr::SetMethod(HttpAtom atom) {
    // Only the ten built-in method atoms are accepted; the previous method is kept on 0.
    if (!IsMethodAtom(atom)) {
        return 0;
    }
    m_method = atom;
    // The text is cleared so GetMethodText reports the atom.
    m_methodText.clear();
    return 1;
}

std::string_view CHttpRequestHeaderMgr::GetMethodText() const {
    return m_method != nullptr ? std::string_view(m_method) : std::string_view(m_methodText);
}

int CHttpRequestHeaderMgr::ParseFirstLine_t(std::string_view line) {
    const size_t sp1 = line.find(' ');
    // The method before the first blank must be non-empty.
    if (sp1 == std::string_view::npos || sp1 == 0) {
        QV_LOG(QV_LOG_ERROR, "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow method. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    const std::string_view method = line.substr(0, sp1);
    const size_t sp2 = line.find(' ', sp1 + 1);
    // An empty URI (two adjacent blanks) is refused. A URI with a blank inside is caught by the
    // version check below, because the version is everything after the second blank.
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) {
        QV_LOG(QV_LOG_ERROR, "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow method. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    const std::string_view version = line.substr(sp2 + 1);
    int parsed = 0;
    // Example "GET /a HTTP/1.1": sp1 = 3 and sp2 = 6, so the method is "GET", the URI is substr(4,
    // 2) = "/a", and the version is "HTTP/1.1", giving 11.
    if (EqualsNoCase(version, "HTTP/1.1")) {
        parsed = 11;
    } else if (EqualsNoCase(version, "HTTP/1.0")) {
        parsed = 10;
    } else {
        QV_LOG(QV_LOG_ERROR, "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow HTTP version. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    // A method the table does not know is kept as text: received names never grow the table.
    // Only the ten methods fold case ("get" is GET); a header name is no method, so "LINK"
    // stays "LINK" and never becomes the header atom "Link".
    m_method = CHttpAtomList::Instance()->Find(method);
    // An atom found for a header name such as "Link" is dropped here, so the method stays as its
    // received text.
    if (!IsMethodAtom(m_method)) {
        m_method = nullptr;
    }
    m_methodText.assign(m_method != nullptr ? std::string_view() : method);
    m_requestUri = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // Fields change only after every check passed, so a refused line leaves the earlier request
    // line intact.
    m_version = parsed;
    return 1;
}

void CHttpRequestHeaderMgr::Flatten(std::string& out) const {
    out.reserve(out.size() + 256);
    out.append(GetMethodText()).append(" ").append(m_requestUri).append(" HTTP/");
    // A version other than 10 or 11 writes "HTTP/" with no number after it.
    out.append(m_version == 10 ? "1.0" : m_version == 11 ? "1.1" : "").append("\r\n");
    AppendHeaders(out);
}

int CHttpRequestHeaderMgr::Clear() {
    m_method = nullptr;
    m_methodText.clear();
    m_version = 0;
    m_requestUri.clear();
    return CHttpHeaderMgr::Clear();
}

// ---- CHttpResponseHeaderMgr ----

CHttpResponseHeaderMgr::CHttpResponseHeaderMgr() : CHttpHeaderMgr(HeadKind::kResponse) {
    CHttpResponseHeaderMgr::Clear();
}

int CHttpResponseHeaderMgr::ParseFirstLine_t(std::string_view line) {
    if (!StartsWithNoCase(line, "HTTP")) {
        QV_LOG(QV_LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, no HTTP ahead. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    std::string_view status;
    // "HTTP/1.1 200 OK": the version is characters 5 to 7 ("1.1"), compared exactly, and the
    // status starts after the blank at index 8.
    if (line.size() > 4 && line[4] == '/') {
        const std::string_view version = line.substr(5, 3);
        if (version == "1.0") {
            m_version = 10;
        } else if (version == "1.1") {
            m_version = 11;
        } else {
            QV_LOG(QV_LOG_ERROR,
                   "CHttpResponseHeaderMgr::ParseFirstLine_t, unknow HTTP version. line="
                       << std::string(line.substr(5, 200)).c_str() << this);
            return 0;
        }
        // When index 8 is not a blank, status stays empty and the check below refuses the line.
        status = line.size() > 9 && line[8] == ' ' ? line.substr(9) : std::string_view();
    } else {
        m_version = 10;
        status = line.size() > 5 ? line.substr(5) : std::string_view();
    }
    // Exactly three digits, then the end or a blank (RFC 9112 status-line): "2000" or "200x"
    // is no status.
    if (status.size() < 3 ||
        !std::all_of(status.begin(), status.begin() + 3,
                     [](char c) { return c >= '0' && c <= '9'; }) ||
        (status.size() > 3 && status[3] != ' ')) {
        QV_LOG(QV_LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, bad status. line="
                                 << std::string(line.substr(0, 200)).c_str() << this);
        return 0;
    }
    m_status = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    const size_t sp = status.find(' ');
    // With no reason text, as in "HTTP/1.1 404", the reason becomes "OK"; "200 " with a trailing
    // blank gives an empty reason.
    m_reason = sp == std::string_view::npos ? "OK" : std::string(status.substr(sp + 1));
    return 1;
}

void CHttpResponseHeaderMgr::Flatten(std::string& out) const {
    out.reserve(out.size() + 256);
    // With version 10 or 11 the blank before the status comes from this literal; any other version
    // writes "HTTP/" directly followed by the status.
    out.append("HTTP/").append(m_version == 10 ? "1.0 " : m_version == 11 ? "1.1 " : "");
    out.append(std::to_string(m_status)).append(" ").append(m_reason).append("\r\n");
    AppendHeaders(out);
}

bool CHttpResponseHeaderMgr::HasNoBody() const {
    // Covers 100 to 199, 204 and 304.
    return (m_status >= 100 && m_status < 200) || m_status == 204 || m_status == 304;
}

CHttpHeaderMgr::LengthState CHttpResponseHeaderMgr::GetContentLength(uint64_t& out) const {
    // Checked before the base lookup, so these statuses report length 0 even when their lengths
    // conflict.
    if (HasNoBody()) {
        out = 0;
        return LengthState::kValid;
    }
    const LengthState state = CHttpHeaderMgr::GetContentLength(out);
    // Only an absent length becomes 0 for a 205; an invalid one stays invalid.
    if (state == LengthState::kAbsent && m_status == 205) {
        out = 0;
        return LengthState::kValid;
    }
    return state;
}

int CHttpResponseHeaderMgr::Clear() {
    m_version = 0;
    // -1 marks that no status has been parsed or set; HasNoBody is false for it.
    m_status = -1;
    m_reason.clear();
    return CHttpHeaderMgr::Clear();
}
