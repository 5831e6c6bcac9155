// Fuzz harness: one FLV tag decoded from any bytes, whole and header only. A
// tag that decodes must encode to exactly the bytes it was decoded from.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flash/flv/qvflvtag.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    flash_fuzz::SetUpQuietFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    const uint32_t length = static_cast<uint32_t>(size);
    for (bool headerOnly : {false, true}) {
        CDataPackage package(length, bytes, CDataPackage::DONT_DELETE, length);
        CFlashStream stream(&package, false);
        const CQvRefPtr<CQVFlvTag> tag(new CQVFlvTag());
        const QvResult rv = tag->Decode(stream, headerOnly);
        if (rv == QV_OK && !headerOnly) {
            const uint32_t consumed = length - stream.GetReadableLength();
            CFlashStream out(tag->GetDataSize() + 15);
            if (consumed != tag->GetDataSize() + 15 || tag->Encode(out) != QV_OK ||
                out.GetPackage()->FlattenPackage().str() != std::string(bytes, consumed)) {
                std::abort();
            }
        }
    }
    return 0;
}
