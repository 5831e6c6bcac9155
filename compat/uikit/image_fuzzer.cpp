// Fuzz harness of image loading: each input is an image file's bytes, decoded as a single
// image (with and without a colour mask) and as an animation. Crashes, hangs, sanitizer reports
// and out-of-memory (a small file declaring a huge canvas) are the findings. One thread.
#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "uikit/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024 * 1024)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (DWORD mask : {0u, 0xFFFF00FFu}) {
        uikit::TImageInfo* image = uikit::internal::DecodeImage(bytes, mask);
        uikit::CRenderEngine::FreeImage(image);
    }
    std::vector<uikit::internal::GifFrame> frames;
    uikit::internal::DecodeGif(bytes, &frames);
    for (const uikit::internal::GifFrame& frame : frames)
        uikit::CRenderEngine::FreeImage(frame.image);
    return 0;
}
