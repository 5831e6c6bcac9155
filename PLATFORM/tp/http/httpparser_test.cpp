// The HTTP parser: chunked bodies at every split, pipelining, caps, malformed heads, and how
// responses end.
#include "tp/http/httpparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives a request parser the way the server connection does: pieces in, one record per
// complete message, bytes after a body start the next message.
class RequestDriver : public IHttpParserOwner {
public:
    // Requests use kEmpty: a request with neither a length nor chunking has no body and is
    // complete at its empty line. The driver passes itself as the owner, so the parser's
    // OnContentComplete calls land here.
    RequestDriver() : parser(&headers, this, CHttpParserBase::OpenLength::kEmpty) {
        // The cap is 2 MB, 2097152 bytes. The "declared body over cap" case below declares
        // 2097153, one byte more, and must be refused.
        parser.m_maxBody = 2 * 1024 * 1024;
    }
    // This only sets a flag. The Reset waits for Feed's next pass, so the finished message's
    // headers, content and decoder stay readable afterwards. The tests read headers and trailers
    // after the last message because no later Reset clears them.
    void OnContentComplete() override { m_newMessage = true; }

    // 0 while fine (complete or waiting), else the parser's error.
    QvResult Feed(const std::string& piece) {
        // An empty piece returns at once, so a cut at offset 0 or at the very end never hands the
        // parser an empty package.
        if (piece.empty()) {
            return QV_OK;
        }
        // The package wraps the copy's bytes with DONT_DELETE. The copy is a local declared before
        // the package, so it lives at least as long as the package.
        std::string copy = piece;
        CDataPackage data(static_cast<uint32_t>(copy.size()), copy.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(copy.size()));
        // Each pass reads at most one message. Bytes left after a body begin the next message
        // within the same piece, which is how pipelined requests are separated.
        while (true) {
            // The reset runs only when a message was completed and more bytes follow, just before
            // the next head is parsed.
            if (m_newMessage) {
                m_newMessage = false;
                parser.Reset();
            }
            // Once the empty line has been seen, head parsing is skipped and a later piece goes
            // straight to the body.
            if (!parser.HaveAllHeaders()) {
                const QvResult rv = parser.ParseHead(data);
                // A head that is still incomplete returns 0. The piece is used up, and the next
                // Feed continues the same head.
                if (rv != QV_OK || !parser.HaveAllHeaders()) {
                    return rv;
                }
            }
            const QvResult rv = parser.HandleContent(data);
            if (rv != QV_OK) {
                // QV_ERROR_PARTIAL_DATA means the body waits for more bytes, which counts as fine
                // here. In part-callback mode a 0 means bytes were taken, so a record is pushed
                // per arrival rather than per complete message.
                return rv == QV_ERROR_PARTIAL_DATA ? QV_OK : rv;
            }
            // Each record holds the method, the URI and the body in brackets, for example "POST
            // /three [abc]".
            messages.push_back(std::string(headers.GetMethodText()) + " " +
                               headers.GetRequestUri() + " [" + parser.Content() + "]");
            // With nothing left the piece is done. Otherwise the loop continues, and the flag set
            // by OnContentComplete makes the next pass reset the parser first.
            if (data.GetPackageLength() == 0) {
                return QV_OK;
            }
        }
    }
    // Feeds `text` cut at the given offsets.
    QvResult FeedSplit(const std::string& text, const std::vector<size_t>& cuts) {
        // Offsets must be ascending and none past text.size(). Each piece runs from the previous
        // cut to this one, and the last runs to the end.
        size_t from = 0;
        for (size_t cut : cuts) {
            const QvResult rv = Feed(text.substr(from, cut - from));
            if (rv != QV_OK) {
                return rv;
            }
            from = cut;
        }
        return Feed(text.substr(from));
    }

    CHttpRequestHeaderMgr headers;
    CHttpParserT<CHttpRequestHeaderMgr> parser;
    std::vector<std::string> messages;

private:
    bool m_newMessage = false;
};

// Two chunks come first: size 5 with the extension ";ext=1", then "1A " with a trailing blank,
// which is hex 1A = 26 bytes. Then come the zero-size chunk and one trailer line.
const std::string kChunked =
    "POST /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
    "5;ext=1\r\nhello\r\n1A \r\n0123456789abcdefghijklmnop\r\n0\r\nX-Trailer: t\r\n\r\n";
// 5 + 26 = 31 data bytes. The extension, the trailing blank and the trailer line are not part of
// the body.
const std::string kChunkedBody = "hello0123456789abcdefghijklmnop";

TEST(HttpParser, ChunkedBodySplitAtEveryOffsetGivesTheSameBody) {
    // cut runs from 0 through size inclusive. Both ends give a single whole piece, since Feed
    // skips the empty part. Every offset in between splits the text inside size lines, CR LF
    // pairs, data and the trailer.
    for (size_t cut = 0; cut <= kChunked.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A fresh driver is made for every cut, so no parser state carries over between splits.
        RequestDriver driver;
        ASSERT_EQ(driver.FeedSplit(kChunked, {cut}), QV_OK);
        ASSERT_EQ(driver.messages.size(), 1u);
        EXPECT_EQ(driver.messages[0], "POST /up [" + kChunkedBody + "]");
        // The trailer stays out of the message's headers.
        CStringWrapper value;
        // The trailer lands in the decoder's own header manager. The message's headers report 0
        // for it and the decoder's trailers report 1. Decoder() is still set because no Reset
        // followed the last message.
        EXPECT_EQ(driver.headers.GetHeaderByName("X-Trailer", value), 0);
        EXPECT_EQ(driver.parser.Decoder()->GetTrailers().GetHeaderByName("X-Trailer", value), 1);
    }
}

// Fed one byte at a time, the zero-size chunk does not end the body. The trailer and the final
// empty line must come first, so the count goes from 0 to 1 only at the last byte.
TEST(HttpParser, ChunkedBodyOneByteAtATimeCompletesOnlyAfterTheFinalEmptyLine) {
    RequestDriver driver;
    for (size_t i = 0; i < kChunked.size(); ++i) {
        ASSERT_EQ(driver.Feed(kChunked.substr(i, 1)), QV_OK) << i;
        // Complete only once the very last byte arrived, not at the zero-size chunk.
        EXPECT_EQ(driver.messages.size(), i + 1 == kChunked.size() ? 1u : 0u) << i;
    }
}

// The chunk declares 0x10 = 16 bytes but only "abc" arrives. In part-callback mode HandleContent
// returns 0 with those 3 bytes in Content(), so a record appears before the chunk ends.
TEST(HttpParser, PartCallbackHandsPartialChunksOnAsTheyArrive) {
    RequestDriver driver;
    driver.parser.m_bPartCallback = true;
    ASSERT_EQ(driver.Feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"),
              QV_OK);
    ASSERT_EQ(driver.messages.size(), 1u);  // part-callback: handed on before the chunk ends
    EXPECT_EQ(driver.messages[0], "POST / [abc]");
}

// Six requests arrive back to back. The 3 bytes of "POST /three" end exactly where "GET /four"
// begins, so a length-framed body must stop at its length. "POST /five" is followed by a stray CR
// LF before the next request line.
TEST(HttpParser, PipelinedRequestsWithoutBodiesEachCompleteAtTheirEmptyLine) {
    const std::string two =
        "GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\n\r\n"
        "POST /three HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /four HTTP/1.0\r\n\r\n"
        // A client's stray CR LF after a POST body is skipped, not taken for a request.
        "POST /five HTTP/1.1\r\nContent-Length: 1\r\n\r\nz\r\nGET /six HTTP/1.1\r\n\r\n";
    // Every split point must still give all six messages, in order and with the same bodies.
    for (size_t cut = 0; cut <= two.size(); ++cut) {
        SCOPED_TRACE(cut);
        RequestDriver driver;
        ASSERT_EQ(driver.FeedSplit(two, {cut}), QV_OK);
        ASSERT_EQ(driver.messages.size(), 6u);
        EXPECT_EQ(driver.messages[0], "GET /one []");
        EXPECT_EQ(driver.messages[1], "GET /two []");
        EXPECT_EQ(driver.messages[2], "POST /three [abc]");  // the next head is not body
        EXPECT_EQ(driver.messages[3], "GET /four []");
        EXPECT_EQ(driver.messages[4], "POST /five [z]");
        EXPECT_EQ(driver.messages[5], "GET /six []");
    }
}

TEST(HttpParser, MalformedOrOversizedRequestsFailWith10001) {
    // The value alone is 70 KB, over kHttpMaxHeadBytes of 64 * 1024 bytes.
    const std::string bigHeader = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
    std::string manyLines;
    std::string emptyLines;
    // 101 is one more than kHttpMaxHeadLines. The same count of empty lines before a request line
    // must also be refused, so skipped leading empty lines are bounded too.
    for (int i = 0; i < 101; ++i) {
        manyLines += "X-L" + std::to_string(i) + ": v\r\n";
        emptyLines += "\r\n";
    }
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"bare line feed", "GET / HTTP/1.1\n\n"},
        {"line feed first", "\nGET / HTTP/1.1\r\n\r\n"},
        {"a flood of empty lines", emptyLines + "GET / HTTP/1.1\r\n\r\n"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"garbage length", "POST / HTTP/1.1\r\nContent-Length: 12ab\r\n\r\n"},
        {"overflowing length", "POST / HTTP/1.1\r\nContent-Length: 184467440737095516160\r\n\r\n"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
        {"declared body over cap", "PUT / HTTP/1.1\r\nContent-Length: 2097153\r\n\r\n"},
        {"head over 64 KB", "GET / HTTP/1.1\r\n" + bigHeader + "\r\n"},
        {"head over 100 lines", "GET / HTTP/1.1\r\n" + manyLines + "\r\n"},
        {"chunk size not hex", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"chunk size empty", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\r\n"},
        {"chunk size too long",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n"},
        {"chunk size trailing junk",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5 x\r\nhello\r\n"},
        {"chunk data not ended by CR LF",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n"},
        {"chunk size line without end",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(2000, '1')},
        {"unknown version", "GET / HTTP/3\r\n\r\n"},
        {"chunk size after a blank",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n 5\r\nhello\r\n0\r\n\r\n"},
        {"chunk size after a tab",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n\t0\r\n\r\n"},
        {"bare CR in a chunk extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;a\rb\r\nhello\r\n0\r\n\r\n"},
        {"control byte in a chunk extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0;a\x01\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestDriver driver;
        // Each case is fed whole and then a byte at a time, and both ways must end in
        // QV_ERROR_FAILURE.
        EXPECT_EQ(driver.Feed(c.text), QV_ERROR_FAILURE);
        RequestDriver bytewise;
        QvResult rv = QV_OK;
        // The bytewise run stops at the first non-zero result. The error must therefore surface on
        // some single byte, not only once the whole text is present.
        for (size_t i = 0; i < c.text.size() && rv == QV_OK; ++i) {
            rv = bytewise.Feed(c.text.substr(i, 1));
        }
        EXPECT_EQ(rv, QV_ERROR_FAILURE);
    }
}

// With a cap of 10, the first 8-byte chunk fits. The second chunk declares 8 more, 16 in total,
// and must fail within that same Feed, before its data is complete.
TEST(HttpParser, ChunkedBodiesOverTheCapFailAsTheyGrow) {
    RequestDriver driver;
    driver.parser.m_maxBody = 10;
    ASSERT_EQ(driver.Feed("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n"),
              QV_OK);
    EXPECT_EQ(driver.Feed("8\r\n123"), QV_ERROR_FAILURE);
}

// Responses: the client's parser.
class ResponseDriver : public IHttpParserOwner {
public:
    // Responses use kUntilClose: with neither a length nor chunking, the body runs until the
    // connection ends. HandleContent keeps returning QV_ERROR_PARTIAL_DATA while the bytes collect
    // in Content().
    ResponseDriver() : parser(&headers, this, CHttpParserBase::OpenLength::kUntilClose) {}
    // A counter rather than a flag, so each case can check that exactly one completion happened,
    // or none.
    void OnContentComplete() override { ++completed; }
    // Only one response is read, with no loop. `left` records the bytes after it, showing where a
    // next response would start.
    QvResult Feed(std::string text) {
        CDataPackage data(static_cast<uint32_t>(text.size()), text.data(),
                          CDataPackage::DONT_DELETE, static_cast<uint32_t>(text.size()));
        // When ParseHead returns 0 but the head is incomplete, HandleContent is not called.
        QvResult rv = parser.ParseHead(data);
        if (rv == QV_OK && parser.HaveAllHeaders()) {
            rv = parser.HandleContent(data);
        }
        left = data.GetPackageLength();
        return rv;
    }
    CHttpResponseHeaderMgr headers;
    CHttpParserT<CHttpResponseHeaderMgr> parser;
    int completed = 0;
    uint32_t left = 0;
};

TEST(HttpParser, ResponsesEndByLengthByChunksOrWithTheConnection) {
    struct Case {
        const char* name;
        std::string text;
        bool head;
        QvResult rv;
        int completed;
        std::string body;
        uint32_t left;
    };
    // For "length", 5 bytes follow the head: Content-Length 3 takes "abc" and leaves 2. For the
    // 205 cases, the following "HTTP/1.1 200 OK\r\n\r\n" is 19 bytes, all left unread. 204, 304,
    // HEAD and 100 complete at the empty line whatever length they declare.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcde", false, QV_OK, 1, "abc", 2},
        {"no length: until close", "HTTP/1.1 200 OK\r\n\r\nabc", false, QV_ERROR_PARTIAL_DATA, 0,
         "abc", 0},
        {"no length, no bytes yet", "HTTP/1.1 200 OK\r\n\r\n", false, QV_ERROR_PARTIAL_DATA, 0,
         "", 0},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false, QV_OK, 1, "", 0},
        {"304 with length", "HTTP/1.1 304 NM\r\nContent-Length: 9\r\n\r\n", false, QV_OK, 1, "",
         0},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", true, QV_OK, 1, "", 0},
        {"100", "HTTP/1.1 100 Continue\r\n\r\n", false, QV_OK, 1, "", 0},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false, QV_OK, 1, "abc", 0},
        // A 205's empty body sent as one "0" chunk is taken whole: the next answer starts after.
        {"205 chunked, then the next answer",
         "HTTP/1.1 205 Reset Content\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
         "HTTP/1.1 200 OK\r\n\r\n",
         false, QV_OK, 1, "", 19},
        {"205 bare, then the next answer",
         "HTTP/1.1 205 Reset Content\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", false, QV_OK, 1, "", 19},
        {"205 with length 0", "HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n", false,
         QV_OK, 1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseDriver driver;
        // This is set before feeding, as for the response to a HEAD request.
        driver.parser.m_noBodyExpected = c.head;
        EXPECT_EQ(driver.Feed(c.text), c.rv);
        EXPECT_EQ(driver.completed, c.completed);
        EXPECT_EQ(driver.parser.Content(), c.body);
        EXPECT_EQ(driver.left, c.left);
    }
}

// How one message's body is framed, as its head tells it.
enum class Framing { kRefused, kLength, kChunked, kUntilClose };

// One row of the framing table. `length` is read only for kLength rows.
struct FramingRow {
    const char* name;
    bool request;
    std::string head;
    Framing verdict;
    size_t length;  // for kLength
};

// Reads one message of either kind from `bytes`, whole or a byte at a time; stops at the first
// error or complete message.
template <class HeaderMgr>
class OneMessage : public IHttpParserOwner {
public:
    // The same reader serves requests (kEmpty) and responses (kUntilClose).
    explicit OneMessage(CHttpParserBase::OpenLength open) : parser(&headers, this, open) {}
    void OnContentComplete() override { ++completed; }
    QvResult Read(const std::string& bytes, bool bytewise) {
        QvResult rv = QV_OK;
        // Whole mode makes one pass, since the step is bytes.size(). Bytewise mode takes one byte
        // per pass. The loop ends once a message completes, so bytes after it, such as the
        // smuggled request, are never fed.
        for (size_t at = 0; at < bytes.size() && completed == 0; at += bytewise ? 1 : bytes.size()) {
            std::string piece = bytes.substr(at, bytewise ? 1 : std::string::npos);
            // Each pass builds a new package over its own piece. Bytes left in it after a
            // completed message are not carried to another pass.
            CDataPackage data(static_cast<uint32_t>(piece.size()), piece.data(),
                              CDataPackage::DONT_DELETE, static_cast<uint32_t>(piece.size()));
            rv = parser.ParseHead(data);
            if (rv == QV_OK && parser.HaveAllHeaders()) {
                rv = parser.HandleContent(data);
            }
            // QV_ERROR_PARTIAL_DATA keeps reading, and any other error stops at once.
            if (rv != QV_OK && rv != QV_ERROR_PARTIAL_DATA) {
                return rv;
            }
        }
        // The last result is returned. For an until-close response that is QV_ERROR_PARTIAL_DATA,
        // because such a body never completes.
        return rv;
    }
    HeaderMgr headers;
    CHttpParserT<HeaderMgr> parser;
    int completed = 0;
};

// What a row's head is followed by, and what the parser must make of it.
void CheckFraming(const FramingRow& row, bool bytewise) {
    SCOPED_TRACE(std::string(row.name) + (bytewise ? ", a byte at a time" : ", whole"));
    std::string body;
    std::string expected;
    // Each verdict gets a body shaped to expose misframing. kLength gets exactly `length` bytes
    // followed by a second request, so taking more would change the content. kChunked gets one
    // chunk that must decode to "hello". kUntilClose gets the same chunked bytes, which must come
    // through raw and undecoded. kRefused gets nothing, since the head must fail.
    switch (row.verdict) {
        case Framing::kRefused:
            break;
        case Framing::kLength:
            expected = std::string(row.length, 'b');
            body = expected + "GET /smuggled HTTP/1.1\r\n\r\n";
            break;
        case Framing::kChunked:
            expected = "hello";
            body = "5\r\nhello\r\n0\r\n\r\n";
            break;
        case Framing::kUntilClose:
            expected = body = "5\r\nhello\r\n0\r\n\r\n";
            break;
    }
    QvResult rv = QV_OK;
    int completed = 0;
    std::string content;
    if (row.request) {
        OneMessage<CHttpRequestHeaderMgr> reader(CHttpParserBase::OpenLength::kEmpty);
        rv = reader.Read(row.head + body, bytewise);
        completed = reader.completed;
        content = reader.parser.Content();
    } else {
        OneMessage<CHttpResponseHeaderMgr> reader(CHttpParserBase::OpenLength::kUntilClose);
        rv = reader.Read(row.head + body, bytewise);
        completed = reader.completed;
        content = reader.parser.Content();
        // Only responses can be until-close. The flag must be set exactly for the rows that expect
        // it.
        EXPECT_EQ(reader.parser.IsUntilClose(), row.verdict == Framing::kUntilClose);
    }
    if (row.verdict == Framing::kRefused) {
        EXPECT_EQ(rv, QV_ERROR_FAILURE);
        return;
    }
    // An until-close body never completes: the result is QV_ERROR_PARTIAL_DATA with 0 completions.
    EXPECT_EQ(rv, row.verdict == Framing::kUntilClose ? QV_ERROR_PARTIAL_DATA : QV_OK);
    EXPECT_EQ(completed, row.verdict == Framing::kUntilClose ? 0 : 1);
    EXPECT_EQ(content, expected);
}

TEST(HttpParser, EveryHeadIsFramedAsEveryPeerFramesIt) {
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n";
    const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const bool kReq = true;
    const bool kResp = false;
    // Requests are strict: any coding other than a lone "chunked", a coding beside a length,
    // continuations, and blanks before a colon are all refused. Responses take "chunked" as the
    // last coding even beside lengths or split across lines, and read until close when it is not
    // last. They join continuations but still refuse blanks or control bytes around the framing
    // names.
    const FramingRow rows[] = {
        // Requests: the usual shapes.
        {"no body", kReq, get + "\r\n", Framing::kLength, 0},
        {"length", kReq, post + "Content-Length: 3\r\n\r\n", Framing::kLength, 3},
        {"same length twice", kReq, post + "Content-Length: 3\r\ncontent-length: 3\r\n\r\n",
         Framing::kLength, 3},
        {"chunked", kReq, post + "Transfer-Encoding: Chunked\r\n\r\n", Framing::kChunked, 0},
        {"tabs around a length", kReq, post + "Content-Length:\t3\t\r\n\r\n", Framing::kLength, 3},
        {"tab before chunked", kReq, post + "Transfer-Encoding:\tchunked\r\n\r\n",
         Framing::kChunked, 0},
        {"other names keep their other separators", kReq,
         post + "X-A 1\r\nX-B=2\r\nX-C:3\r\nContent-Length: 2\r\n\r\n", Framing::kLength, 2},
        // Requests refused.
        {"continued length", kReq, post + "Content-Length:\r\n 28\r\n\r\n", Framing::kRefused, 0},
        {"continued other header", kReq, get + "X-A: 1\r\n\t2\r\n\r\n", Framing::kRefused, 0},
        {"first header line begins with a blank", kReq,
         "POST / HTTP/1.1\r\n Transfer-Encoding: chunked\r\n\r\n", Framing::kRefused, 0},
        {"gzip, chunked", kReq, post + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"unknown coding", kReq, post + "Transfer-Encoding: unknown\r\n\r\n", Framing::kRefused, 0},
        {"two coding lines", kReq,
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"coding and length", kReq,
         post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::kRefused, 0},
        {"coding in HTTP/1.0", kReq, "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"two different lengths", kReq, post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n",
         Framing::kRefused, 0},
        {"empty length removes none", kReq, post + "Content-Length: 3\r\nContent-Length:\r\n\r\n",
         Framing::kRefused, 0},
        {"bare CR", kReq, post + "X: 1\rContent-Length: 5\r\n\r\n", Framing::kRefused, 0},
        {"bare CR in the request line", kReq, "GET /\rX HTTP/1.1\r\n\r\n", Framing::kRefused, 0},
        {"NUL in a value", kReq, get + std::string("X: a\0b\r\n\r\n", 10), Framing::kRefused, 0},
        {"blank before the length's colon", kReq, post + "Content-Length : 5\r\n\r\n",
         Framing::kRefused, 0},
        {"tab before the length's colon", kReq, post + "Content-Length\t: 5\r\n\r\n",
         Framing::kRefused, 0},
        {"length without colon", kReq, post + "Content-Length 5\r\n\r\n", Framing::kRefused, 0},
        {"length after =", kReq, post + "Content-Length=5\r\n\r\n", Framing::kRefused, 0},
        {"coding after a blank", kReq, post + "Transfer-Encoding : chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"blank before any colon", kReq, get + "Host : b\r\n\r\n", Framing::kRefused, 0},
        {"control byte before the length's colon", kReq,
         post + "Content-Length\x01: 5\r\n\r\n", Framing::kRefused, 0},
        {"control byte inside a length's name", kReq, post + "Content\x0b-Length: 5\r\n\r\n",
         Framing::kRefused, 0},
        {"DEL after a coding's name", kReq, post + "Transfer-Encoding\x7f: chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"separator in another name", kReq, get + "X(A): 1\r\n\r\n", Framing::kRefused, 0},
        {"eight-bit byte in a name", kReq, get + "X-\xc3\xa9: 1\r\n\r\n", Framing::kRefused, 0},
        {"every token byte in a name", kReq,
         post + "!#$%&'*+-.^_`|~09azAZ: 1\r\nContent-Length: 2\r\n\r\n", Framing::kLength, 2},
        // Responses.
        {"response length", kResp, ok + "Content-Length: 3\r\n\r\n", Framing::kLength, 3},
        {"response without length", kResp, ok + "\r\n", Framing::kUntilClose, 0},
        {"response chunked after a tab", kResp, ok + "Transfer-Encoding:\tchunked\r\n\r\n",
         Framing::kChunked, 0},
        {"response gzip, chunked beside a length", kResp,
         ok + "Transfer-Encoding: gzip, chunked\r\nContent-Length: 2\r\n\r\n", Framing::kChunked,
         0},
        {"response codings on two lines", kResp,
         ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::kChunked,
         0},
        {"response chunked, gzip", kResp, ok + "Transfer-Encoding: chunked, gzip\r\n\r\n",
         Framing::kUntilClose, 0},
        {"response unknown coding beside a length", kResp,
         ok + "Transfer-Encoding: unknown\r\nContent-Length: 3\r\n\r\n", Framing::kUntilClose, 0},
        {"response coding beside two lengths", kResp,
         ok + "Transfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         Framing::kChunked, 0},
        {"response continuation joined", kResp, ok + "X-A: 1\r\n 2\r\nContent-Length: 3\r\n\r\n",
         Framing::kLength, 3},
        {"response blank before another name's colon", kResp,
         ok + "X-A : 1\r\nContent-Length: 3\r\n\r\n", Framing::kLength, 3},
        {"205 with a coding", kResp,
         "HTTP/1.1 205 Reset Content\r\nTransfer-Encoding: chunked\r\n\r\n", Framing::kChunked, 0},
        {"205 with a length", kResp, "HTTP/1.1 205 Reset Content\r\nContent-Length: 3\r\n\r\n",
         Framing::kLength, 3},
        {"205 without either", kResp, "HTTP/1.1 205 Reset Content\r\n\r\n", Framing::kLength,
         0},
        {"response control byte before the length's colon", kResp,
         ok + "Content-Length\x01: 3\r\n\r\n", Framing::kRefused, 0},
        {"response separator in a name", kResp, ok + "X[A]: 1\r\nContent-Length: 3\r\n\r\n",
         Framing::kRefused, 0},
        {"204 with a coding", kResp, "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n",
         Framing::kLength, 0},
        {"response continued length", kResp, ok + "Content-Length:\r\n 3\r\n\r\n",
         Framing::kRefused, 0},
        {"response continued coding", kResp, ok + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"response first header line begins with a blank", kResp,
         ok + " Transfer-Encoding: chunked\r\n\r\n", Framing::kRefused, 0},
        {"response bare CR", kResp, ok + "X: 1\rContent-Length: 5\r\n\r\n", Framing::kRefused, 0},
        {"response blank before the length's colon", kResp, ok + "Content-Length : 3\r\n\r\n",
         Framing::kRefused, 0},
        {"response length without colon", kResp, ok + "Content-Length 3\r\n\r\n",
         Framing::kRefused, 0},
        {"response length after =", kResp, ok + "Content-Length=3\r\n\r\n", Framing::kRefused, 0},
        {"response coding after a blank", kResp, ok + "Transfer-Encoding : chunked\r\n\r\n",
         Framing::kRefused, 0},
        {"response two different lengths", kResp,
         ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", Framing::kRefused, 0},
    };
    // Every row is checked twice, whole and a byte at a time, and both must frame the message the
    // same way.
    for (const FramingRow& row : rows) {
        CheckFraming(row, false);
        CheckFraming(row, true);
    }
}

// A continuation line's leading and trailing blanks and tabs are dropped, and the pieces are
// joined with one blank: "one", " \t two " and "\tthree" become "one two three".
TEST(HttpParser, ResponseContinuationsJoinWithOneBlank) {
    OneMessage<CHttpResponseHeaderMgr> reader(CHttpParserBase::OpenLength::kUntilClose);
    ASSERT_EQ(reader.Read("HTTP/1.1 200 OK\r\nX-A: one\r\n \t two \r\n\tthree\r\nX-B: b\r\n"
                          "Content-Length: 0\r\n\r\n",
                          true),
              QV_OK);
    CStringWrapper value;
    // A found header returns 1, and the following header, X-B, is still read as its own line.
    ASSERT_EQ(reader.headers.GetHeaderByName("X-A", value), 1);
    EXPECT_EQ(value.str(), "one two three");
    ASSERT_EQ(reader.headers.GetHeaderByName("X-B", value), 1);
    EXPECT_EQ(value.str(), "b");
}

}  // namespace
