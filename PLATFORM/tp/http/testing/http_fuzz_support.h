// Fuzz-harness helpers of PLATFORM/tp/http (internal to its harnesses): a private log folder,
// and a parser driver that feeds one message stream in pieces whose sizes come from the input.
// One thread.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "oxla_testing/fuzz_harness.h"  // FUZZ_CHECK
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "tp/http/httpparser.h"

namespace httpfuzz {

// Log lines go to a folder of the harness's own (removed when the process exits), and none is
// kept in memory. Without the folder the run goes on with the defaults.
inline void InitOnce() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    const std::string folder = oxla_testing::MakeFuzzFolder("http_fuzz");
    if (!folder.empty()) {
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        CConfigReader::SetProcRunHomeForTesting(folder.c_str());
    }
}

// Drives a parser like the connection objects do, with bytes after a body starting the next
// message. Checks that a finished body matches its declared length.
template <class HeaderMgr>
class Driver : public IHttpParserOwner {
public:
    Driver(CHttpParserBase::OpenLength openLength, uint64_t maxBody)
        : parser(&headers, this, openLength) {
        parser.m_maxBody = maxBody;
    }
    void OnContentComplete() override { m_newMessage = true; }

    // False once the parser refused the stream.
    bool Feed(const uint8_t* data, size_t size) {
        std::string copy(reinterpret_cast<const char*>(data), size);
        CDataPackage package(static_cast<uint32_t>(size), copy.data(), CDataPackage::DONT_DELETE,
                             static_cast<uint32_t>(size));
        for (int guard = 0; guard < 100000; ++guard) {
            if (m_newMessage) {
                m_newMessage = false;
                parser.Reset();
            }
            if (!parser.HaveAllHeaders()) {
                const QvResult rv = parser.ParseHead(package);
                if (rv != QV_OK) {
                    return false;
                }
                if (!parser.HaveAllHeaders()) {
                    FUZZ_CHECK(package.GetPackageLength() == 0);
                    return true;
                }
            }
            const uint32_t before = package.GetPackageLength();
            const QvResult rv = parser.HandleContent(package);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                FUZZ_CHECK(package.GetPackageLength() == 0);
                return true;
            }
            if (rv != QV_OK) {
                return false;
            }
            FUZZ_CHECK(package.GetPackageLength() <= before);
            FUZZ_CHECK(parser.m_maxBody == 0 || parser.Content().size() <= parser.m_maxBody);
            if (parser.IsFinished()) {
                uint64_t length = 0;
                if (!parser.IsChunked() && !parser.m_noBodyExpected &&
                    headers.GetContentLength(length) == CHttpHeaderMgr::LengthState::kValid) {
                    FUZZ_CHECK(parser.m_bPartCallback || parser.Content().size() == length);
                }
                ++messages;
            }
            if (parser.m_bPartCallback) {
                parser.Content().clear();
            }
            if (package.GetPackageLength() == 0) {
                return true;
            }
            if (!parser.IsFinished()) {
                return true;  // part-callback: the rest of the body comes later
            }
        }
        return true;
    }

    HeaderMgr headers;
    CHttpParserT<HeaderMgr> parser;
    int messages = 0;

private:
    bool m_newMessage = false;
};

// Feeds `data` after a 4-byte prefix: the prefix seeds the piece sizes (1 to 64 bytes or the
// rest). Returns false when the parser refused.
template <class HeaderMgr>
bool FeedInPieces(Driver<HeaderMgr>& driver, const uint8_t* data, size_t size) {
    if (size < 4) {
        return true;
    }
    uint32_t seed = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    data += 4;
    size -= 4;
    while (size > 0) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = (seed >> 16) % 8 == 0 ? size : std::min<size_t>(size, 1 + (seed >> 20) % 64);
        if (!driver.Feed(data, piece)) {
            return false;
        }
        data += piece;
        size -= piece;
    }
    return true;
}

}  // namespace httpfuzz
