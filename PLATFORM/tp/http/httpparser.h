// The HTTP message parser: turns the bytes of one connection into one message at a time. Header
// lines go to a header manager until its empty line; the body is then read as a chunked body
// (whenever "Transfer-Encoding" ends in "chunked"), by its declared length, or (responses only,
// also those with another coding last) until the connection closes. Every size that
// comes from the network is bounded: the head, its number of lines, a chunk-size line, the body
// (when a cap is set). Internal to PLATFORM/tp/http. Owned by its connection object and used on
// that connection's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "tp/http/httpheader.h"

// Told when a message's body is complete (the connection object).
class IHttpParserOwner {
public:
    virtual void OnContentComplete() = 0;

protected:
    ~IHttpParserOwner() = default;
};

inline constexpr uint32_t kHttpMaxHeadBytes = 64 * 1024;
inline constexpr uint32_t kHttpMaxHeadLines = 100;
inline constexpr uint32_t kHttpMaxChunkLine = 1024;

// Decodes "Transfer-Encoding: chunked" as the bytes arrive; data goes to `content` at once, so a
// chunk is never held back whole.
class CHttpChunkedDataDecoder {
public:
    enum State { kSizeLine = 0, kData = 1, kTrailer = 2, kDataEnd = 3, kDone = 4 };

    // Consumes bytes from `data` up to `size`; returns the number taken (bytes after the final
    // empty line are left), or -1 on a malformed body (logged).
    int64_t Handle(const char* data, size_t size, std::string& content);
    State GetState() const { return m_state; }
    uint64_t GetBodyBytes() const { return m_bodyBytes; }
    const CHttpHeaderMgr& GetTrailers() const { return m_trailers; }

private:
    // A complete line (without CR LF) in state kSizeLine or kTrailer. False: malformed.
    bool HandleLine(const std::string& line);

    State m_state = kSizeLine;
    std::string m_line;           // the size or trailer line so far
    uint64_t m_chunkLeft = 0;     // data bytes of the current chunk still to take
    bool m_crSeen = false;        // the CR after a chunk's data was taken
    uint64_t m_bodyBytes = 0;     // data bytes so far
    uint32_t m_trailerLines = 0;  // trailer lines so far
    uint32_t m_trailerBytes = 0;
    CHttpHeaderMgr m_trailers;
};

// Non-template part of the parser.
class CHttpParserBase {
public:
    // How a message without a declared length or chunking ends.
    enum class OpenLength {
        kEmpty,       // requests: no body, complete at the empty line
        kUntilClose,  // responses: read until the connection ends
    };

    CHttpParserBase(CHttpHeaderMgr* headers, IHttpParserOwner* owner, OpenLength openLength);

    // Consumes complete header lines from the package; leaves the bytes after the empty line.
    // 0 (complete or more bytes needed: see HaveAllHeaders); QV_ERROR_FAILURE a malformed line, a
    // head over 64 KB or over 100 lines.
    QvResult ParseHead(CDataPackage& data);
    // Takes body bytes from the package (bytes after the body stay in it). 0 complete (or, in
    // part-callback mode, bytes were taken); QV_ERROR_PARTIAL_DATA more bytes needed;
    // QV_ERROR_FAILURE malformed length, chunking, or a body over the cap.
    QvResult HandleContent(CDataPackage& data);
    void Reset();

    bool HaveAllHeaders() const { return m_headers->HaveAllHeaders(); }
    bool IsFinished() const { return m_finished; }
    bool IsChunked() const { return m_decoder != nullptr; }
    // Body length open: read until the connection closes.
    bool IsUntilClose() const { return m_started && m_untilClose; }
    std::string& Content() { return m_content; }
    const CHttpChunkedDataDecoder* Decoder() const { return m_decoder; }

    // HTTP_OPT_IGNORE_CONTENT_LENGTH: the declared length is not used (the body ends with the
    // connection).
    bool m_ignoreLength = false;
    // HTTP_OPT_PART_CALLBACK: body bytes are handed on as they arrive.
    bool m_bPartCallback = false;
    // The request was HEAD: the response has no body whatever it declares.
    bool m_noBodyExpected = false;
    // 0: no cap. Else a body (declared, chunked or open) over this many bytes is refused.
    uint64_t m_maxBody = 0;

protected:
    ~CHttpParserBase();

private:
    QvResult StartContent();
    QvResult Complete();
    // One piece of a head line; returns QV_ERROR_FAILURE when the line or head is refused.
    QvResult TakeHeadBytes(const char* data, size_t size, bool lineEnds);

    CHttpHeaderMgr* m_headers;  // the connection's, outlives this
    IHttpParserOwner* m_owner;  // outlives this
    OpenLength m_openLength;
    std::string m_line;  // the header line so far
    uint32_t m_headBytes = 0;
    uint32_t m_headLines = 0;
    CHttpChunkedDataDecoder* m_decoder = nullptr;  // owned; only while a chunked body is read
    bool m_started = false;
    bool m_finished = false;
    bool m_untilClose = false;
    std::string m_content;  // body bytes not yet handed on
    uint64_t m_contentLength = 0;
    uint64_t m_contentRead = 0;
};

// The parser over one kind of header manager (requests for the server, responses for the
// client).
template <class HeaderMgr>
class CHttpParserT : public CHttpParserBase {
public:
    CHttpParserT(HeaderMgr* headers, IHttpParserOwner* owner, OpenLength openLength)
        : CHttpParserBase(headers, owner, openLength) {}
    ~CHttpParserT() = default;
};
