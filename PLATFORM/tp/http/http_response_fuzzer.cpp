// Fuzz harness of the response parser: any bytes in pieces drawn from the input, with the first
// byte choosing part-callback mode and a HEAD request, as the client feeds them. One thread.
#include <cstddef>
#include <cstdint>

#include "PLATFORM/tp/http/testing/http_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    httpfuzz::InitOnce();
    if (size < 1) {
        return 0;
    }
    httpfuzz::Driver<CHttpResponseHeaderMgr> driver(CHttpParserBase::OpenLength::kUntilClose,
                                                    (data[0] & 4) != 0 ? 0 : 65536);
    driver.parser.m_bPartCallback = (data[0] & 1) != 0;
    driver.parser.m_noBodyExpected = (data[0] & 2) != 0;
    httpfuzz::FeedInPieces(driver, data + 1, size - 1);
    return 0;
}
