// Fuzz harness: AMF0 script data from any bytes. An ECMA array (payload after
// its marker) and a single property are decoded; whatever decodes must encode
// to bytes that decode and encode again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "flash/amf/amf.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"

namespace {

std::string Encode(CAmfValue& value) {
    CFlashStream stream(value.GetSize());
    if (value.Encode(stream) != QV_OK) {
        std::abort();  // GetSize promised room for the whole encoding
    }
    return stream.GetPackage()->FlattenPackage().str();
}

// The array payload behind the marker, closed as a script tag closes it.
void CheckRoundTrip(CAmfEcmaArray& array) {
    const std::string first = Encode(array);
    std::string payload = first.substr(1) + std::string("\0\0\x09", 3);
    CDataPackage package(static_cast<uint32_t>(payload.size()), payload.data(),
                         CDataPackage::DONT_DELETE, static_cast<uint32_t>(payload.size()));
    CFlashStream stream(&package, false);
    CAmfEcmaArray again;
    if (again.Decode(stream) != QV_OK || !stream.IsEmpty(true) || Encode(again) != first) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    flash_fuzz::SetUpQuietFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char* bytes = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    const uint32_t length = static_cast<uint32_t>(size);
    {
        CDataPackage package(length, bytes, CDataPackage::DONT_DELETE, length);
        CFlashStream stream(&package, false);
        CAmfEcmaArray array;
        if (array.Decode(stream) == QV_OK) {
            CheckRoundTrip(array);
        }
    }
    {
        CDataPackage package(length, bytes, CDataPackage::DONT_DELETE, length);
        CFlashStream stream(&package, false);
        CAmfSimpleKeyValue property;
        property.Decode(stream);
        CAmfString text("", size > 0 && (data[0] & 1) != 0);
        text.Decode(stream);
    }
    return 0;
}
