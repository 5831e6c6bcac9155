/*
 * Reads a message arriving as a chain of CDataPackage blocks into a head and a body. ParseHead
 * cuts each block at line feeds and passes complete lines through TakeHeadBytes to the header
 * manager; TakeHeadBytes caps the head's bytes and lines and gathers any line split across blocks.
 * Once the head is complete, HandleContent calls StartContent a single time to choose the framing:
 * no body, until close, chunked, or Content-Length. It then appends body bytes to m_content and
 * tells the owner when the body ends. CHttpChunkedDataDecoder is a resumable state machine: size
 * line, data, CR LF, and after a zero size the trailer lines up to an empty line. Reset readies
 * the parser for the next message.
 */
#include "tp/http/httpparser.h"

#include <algorithm>
#include <cstring>

#include "qvbase/logwrapper.h"
#include "win32/hex_digit.h"

// ---- CHttpChunkedDataDecoder ----

namespace {

// "1aF ; ext" -> 0x1af (RFC 9112 7.1). The digits come first: a blank before them is a size to
// some peers and no chunk to others. At most 15 digits, so the value never overflows; after the
// digits only blanks and an extension may follow, and no control byte but a tab stands
// anywhere in the line (a CR that ends no line is a line end to some readers).
bool ParseChunkSize(const std::string& line, uint64_t& size) {
    // Every control byte except tab, and DEL, is refused before any digit is read.
    for (char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            return false;
        }
    }
    size_t i = 0;
    uint64_t value = 0;
    size_t digits = 0;
    // Example: "1aF" gives 1*256 + 10*16 + 15 = 431 = 0x1af. Fifteen digits hold at most 60 bits,
    // so value*16 cannot overflow.
    for (; i < line.size() && win32::HexDigitValue(line[i]) >= 0; ++i, ++digits) {
        // A sixteenth digit is refused before it is added.
        if (digits == 15) {
            return false;
        }
        value = value * 16 + static_cast<uint64_t>(win32::HexDigitValue(line[i]));
    }
    if (digits == 0) {
        return false;
    }
    // After the digits only blanks, then the end or a ';' extension, may follow. "5 ;x" is
    // accepted and "5 x" is refused.
    i = line.find_first_not_of(" \t", i);
    if (i != std::string::npos && line[i] != ';') {
        return false;
    }
    size = value;
    return true;
}

}  // namespace

// Receives one line with its CR LF removed, either a chunk size line or a trailer line.
bool CHttpChunkedDataDecoder::HandleLine(const std::string& line) {
    if (m_state == kSizeLine) {
        uint64_t size = 0;
        if (!ParseChunkSize(line, size)) {
            QV_LOG(QV_LOG_ERROR,
                   "CHttpChunkedDataDecoder::HandleChunkedContent, sscanf() failed! str="
                       << line.substr(0, 64).c_str() << this);
            return false;
        }
        m_chunkLeft = size;
        m_crSeen = false;
        // A size of 0 marks the last chunk; trailer lines follow it.
        m_state = size > 0 ? kData : kTrailer;
        return true;
    }
    // Trailer: an empty line ends the body; other lines land in the trailer headers only.
    if (line.empty()) {
        m_state = kDone;
        return true;
    }
    // Trailer lines are capped like head lines. Each is handed to m_trailers without checking the
    // result, so it never ends the body.
    if (++m_trailerLines > kHttpMaxHeadLines) {
        QV_LOG(QV_LOG_ERROR, "CHttpChunkedDataDecoder::HandleChunkedContent, too many trailers"
                                 << this);
        return false;
    }
    m_trailers.ParseHeaderLine(line);
    return true;
}

// Returns how many bytes of data were used, or -1. It stops at kDone, so bytes after the body stay
// with the caller. A partial line carries over in m_line, and a half-read CR LF carries over in
// m_crSeen.
int64_t CHttpChunkedDataDecoder::Handle(const char* data, size_t size, std::string& content) {
    size_t pos = 0;
    while (pos < size && m_state != kDone) {
        if (m_state == kData) {
            // take is at most size-pos, so the cast cannot truncate.
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(m_chunkLeft, size - pos));
            content.append(data + pos, take);
            pos += take;
            m_chunkLeft -= take;
            m_bodyBytes += take;
            if (m_chunkLeft == 0) {
                m_state = kDataEnd;
            }
            continue;
        }
        // Each chunk's data must be followed by exactly CR then LF, possibly split across calls. A
        // call ending right after the CR leaves m_crSeen true, so the next call expects the LF.
        if (m_state == kDataEnd) {
            const char expected = m_crSeen ? '\n' : '\r';
            if (data[pos] != expected) {
                QV_LOG(QV_LOG_ERROR, (m_crSeen ? "CHttpChunkedDataDecoder::HandleChunkedContent,"
                                                 "*inBuf != '\\n'"
                                               : "CHttpChunkedDataDecoder::HandleChunkedContent,"
                                                 "*inBuf != '\\r'")
                                         << this);
                return -1;
            }
            ++pos;
            if (m_crSeen) {
                m_state = kSizeLine;
            }
            m_crSeen = !m_crSeen;
            continue;
        }
        // A size or trailer line: collect to its line feed, bounded.
        const char* lf = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
        const size_t end = lf != nullptr ? static_cast<size_t>(lf - data) : size;
        m_line.append(data + pos, end - pos);
        if (m_state == kTrailer) {
            // Trailer bytes add up across all trailer lines, while a size line is limited on its
            // own by kHttpMaxChunkLine.
            m_trailerBytes += static_cast<uint32_t>(end - pos);
        }
        // The check runs before the LF arrives, so an endless line fails as soon as it passes a
        // cap.
        if (m_line.size() > kHttpMaxChunkLine || m_trailerBytes > kHttpMaxHeadBytes) {
            QV_LOG(QV_LOG_ERROR, "CHttpChunkedDataDecoder::HandleChunkedContent, line too long"
                                     << this);
            return -1;
        }
        pos = end;
        // No LF yet: the input is used up and the partial line waits in m_line.
        if (lf == nullptr) {
            break;
        }
        ++pos;
        // A line must end in CR LF; a bare LF is refused.
        if (m_line.empty() || m_line.back() != '\r') {
            QV_LOG(QV_LOG_ERROR, "CHttpChunkedDataDecoder::HandleChunkedContent, not \"\\r\\n\""
                                     << this);
            return -1;
        }
        m_line.pop_back();
        const bool ok = HandleLine(m_line);
        m_line.clear();
        if (!ok) {
            return -1;
        }
    }
    return static_cast<int64_t>(pos);
}

// ---- CHttpParserBase ----

CHttpParserBase::CHttpParserBase(CHttpHeaderMgr* headers, IHttpParserOwner* owner,
                                 OpenLength openLength)
    : m_headers(headers), m_owner(owner), m_openLength(openLength) {}

// The parser owns the decoder.
CHttpParserBase::~CHttpParserBase() {
    delete m_decoder;
}

// Returns to the state before a message. m_maxBody, m_noBodyExpected, m_ignoreLength and
// m_bPartCallback are left as they are.
void CHttpParserBase::Reset() {
    m_headers->Clear();
    m_line.clear();
    m_headBytes = 0;
    m_headLines = 0;
    delete m_decoder;
    m_decoder = nullptr;
    m_started = false;
    m_finished = false;
    m_untilClose = false;
    m_content.clear();
    m_contentLength = 0;
    m_contentRead = 0;
}

// Counts the bytes first: the size is clamped to kHttpMaxHeadBytes+1 so the 32-bit total cannot
// wrap. One oversized block still passes the cap at once.
QvResult CHttpParserBase::TakeHeadBytes(const char* data, size_t size, bool lineEnds) {
    m_headBytes += static_cast<uint32_t>(std::min<size_t>(size, kHttpMaxHeadBytes + 1));
    if (m_headBytes > kHttpMaxHeadBytes) {
        QV_LOG(QV_LOG_ERROR, "CHttpParserT::ParseHead, head too long" << this);
        return QV_ERROR_FAILURE;
    }
    if (!lineEnds) {
        m_line.append(data, size);
        return QV_OK;
    }
    if (++m_headLines > kHttpMaxHeadLines) {
        QV_LOG(QV_LOG_ERROR, "CHttpParserT::ParseHead, too many lines" << this);
        return QV_ERROR_FAILURE;
    }
    // A line that lies whole inside the received block is read where it is; only one split
    // across blocks is gathered first.
    std::string_view line(data, size);
    if (!m_line.empty()) {
        m_line.append(data, size);
        line = m_line;
    }
    // The final byte is the LF that ParseHead cut at, so the byte before it must be CR.
    if (line.size() < 2 || line[line.size() - 2] != '\r') {
        QV_LOG(QV_LOG_ERROR, "CHttpParserT::ParseHead, not \"\\r\\n\"!" << this);
        return QV_ERROR_FAILURE;
    }
    // m_line is cleared only after ParseLine, since line may point into it.
    const int ok = m_headers->ParseLine(line);
    m_line.clear();
    return ok != 0 ? QV_OK : QV_ERROR_FAILURE;
}

// Returns QV_OK while the head is still incomplete, so the caller has to check HaveAllHeaders.
// Reading stops at the first body byte, leaving it unread in its block.
QvResult CHttpParserBase::ParseHead(CDataPackage& data) {
    // Walks the blocks in place: each byte is looked at once however the head is split.
    for (CDataPackage* block = &data; block != nullptr && !m_headers->HaveAllHeaders();
         block = block->GetNext()) {
        while (!m_headers->HaveAllHeaders() && block->GetReadPtr() < block->GetWritePtr()) {
            const char* begin = block->GetReadPtr();
            const size_t size = static_cast<size_t>(block->GetWritePtr() - begin);
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', size));
            // take includes the LF.
            const size_t take = lf != nullptr ? static_cast<size_t>(lf - begin) + 1 : size;
            const QvResult rv = TakeHeadBytes(begin, take, lf != nullptr);
            // The bytes count as read even when the line was refused.
            block->AdvancePackageReadPtr(static_cast<uint32_t>(take));
            if (rv != QV_OK) {
                return rv;
            }
        }
    }
    return QV_OK;
}

// The checks run in order: no body, ignored length, Transfer-Encoding, then Content-Length.
// m_started is set first, so a failed start is not retried.
QvResult CHttpParserBase::StartContent() {
    m_started = true;
    // Only the side that reads until close, and only when the head is a response head, asks
    // HasNoBody.
    const auto* response = m_openLength == OpenLength::kUntilClose
                               ? dynamic_cast<const CHttpResponseHeaderMgr*>(m_headers)
                               : nullptr;
    if (m_noBodyExpected || (response != nullptr && response->HasNoBody())) {
        m_contentLength = 0;
        return QV_OK;
    }
    if (m_ignoreLength) {
        m_untilClose = true;
        return QV_OK;
    }
    // "Transfer-Encoding" decides whenever it is present, and "Content-Length" is then not
    // read (RFC 9112 6.3). A request's head was refused unless it says "chunked" alone.
    switch (m_headers->GetTransferCoding()) {
        case CHttpHeaderMgr::CodingState::kAbsent:
            break;
        case CHttpHeaderMgr::CodingState::kChunkedOnly:
        case CHttpHeaderMgr::CodingState::kChunkedLast:
            m_decoder = new (std::nothrow) CHttpChunkedDataDecoder;
            return m_decoder != nullptr ? QV_OK : QV_ERROR_OUT_OF_MEMORY;
        case CHttpHeaderMgr::CodingState::kNotChunked:
            // Without reading until close, a coding that does not end in chunked cannot be framed,
            // so it is refused.
            if (m_openLength != OpenLength::kUntilClose) {
                QV_LOG(QV_LOG_ERROR, "CHttpParserT::HandleContent, unreadable coding" << this);
                return QV_ERROR_FAILURE;
            }
            m_untilClose = true;  // the codings are handed on as they came
            return QV_OK;
    }
    uint64_t length = 0;
    switch (m_headers->GetContentLength(length)) {
        case CHttpHeaderMgr::LengthState::kInvalid:
            QV_LOG(QV_LOG_ERROR, "CHttpParserT::HandleContent, bad Content-Length" << this);
            return QV_ERROR_FAILURE;
        case CHttpHeaderMgr::LengthState::kValid:
            // m_maxBody 0 means no cap. A declared length over the cap is refused before any body
            // byte is read.
            if (m_maxBody != 0 && length > m_maxBody) {
                QV_LOG(QV_LOG_WARN, "CHttpParserT::HandleContent, content too long! length="
                                        << static_cast<unsigned long long>(length) << " max="
                                        << static_cast<unsigned long long>(m_maxBody) << this);
                return QV_ERROR_FAILURE;
            }
            m_contentLength = length;
            return QV_OK;
        case CHttpHeaderMgr::LengthState::kAbsent:
            // Without a length, a response is read until close; otherwise m_contentLength stays 0
            // and the body ends at once.
            m_untilClose = m_openLength == OpenLength::kUntilClose;
            return QV_OK;
    }
    return QV_OK;
}

QvResult CHttpParserBase::Complete() {
    m_finished = true;
    m_owner->OnContentComplete();
    return QV_OK;
}

// Returns QV_OK once the body is complete. While more bytes are needed it returns
// QV_ERROR_PARTIAL_DATA, or QV_OK if part callbacks are on. Any failure returns QV_ERROR_FAILURE.
QvResult CHttpParserBase::HandleContent(CDataPackage& data) {
    if (m_finished) {
        return QV_OK;
    }
    if (!m_started) {
        const QvResult rv = StartContent();
        if (rv != QV_OK) {
            return rv;
        }
    }
    for (CDataPackage* block = &data; block != nullptr; block = block->GetNext()) {
        const char* begin = block->GetReadPtr();
        const size_t size = static_cast<size_t>(block->GetWritePtr() - begin);
        if (size == 0) {
            continue;
        }
        size_t take = size;
        if (m_decoder != nullptr) {
            const int64_t used = m_decoder->Handle(begin, size, m_content);
            if (used < 0) {
                return QV_ERROR_FAILURE;
            }
            take = static_cast<size_t>(used);
        } else if (!m_untilClose) {
            // Example: with a length of 10, 4 bytes already read and a 20-byte block, take is 6
            // and 14 bytes stay in the block.
            take = static_cast<size_t>(std::min<uint64_t>(size, m_contentLength - m_contentRead));
            m_content.append(begin, take);
        } else {
            m_content.append(begin, take);
        }
        m_contentRead += take;
        block->AdvancePackageReadPtr(static_cast<uint32_t>(take));
        // With chunking, only data bytes count against the cap; size lines and CR LF do not.
        const uint64_t body = m_decoder != nullptr ? m_decoder->GetBodyBytes() : m_contentRead;
        if (m_maxBody != 0 && body > m_maxBody) {
            QV_LOG(QV_LOG_WARN, "CHttpParserT::HandleContent, content too long! max="
                                    << static_cast<unsigned long long>(m_maxBody) << this);
            return QV_ERROR_FAILURE;
        }
        if (take < size) {
            break;  // the body ended inside this block; the rest is the next message's
        }
    }
    // Reading until close never completes here.
    const bool done = m_decoder != nullptr
                          ? m_decoder->GetState() == CHttpChunkedDataDecoder::kDone
                          : !m_untilClose && m_contentRead == m_contentLength;
    if (done) {
        return Complete();
    }
    return m_bPartCallback ? QV_OK : QV_ERROR_PARTIAL_DATA;
}
