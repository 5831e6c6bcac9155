// Fuzz harness of the request parser: any bytes, cut into pieces at points drawn from the
// input, as the server connection feeds them. Besides crashes and sanitizer reports it stops when
// a body outgrows the cap or disagrees with its declared length. One thread.
#include <cstddef>
#include <cstdint>

#include "PLATFORM/tp/http/testing/http_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    httpfuzz::InitOnce();
    httpfuzz::Driver<CHttpRequestHeaderMgr> driver(CHttpParserBase::OpenLength::kEmpty, 4096);
    httpfuzz::FeedInPieces(driver, data, size);
    return 0;
}
