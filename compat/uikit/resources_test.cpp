// Images from skins and disk: their declared size is checked from the header before decoding.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "compat/uikit/testing/uikit_test_support.h"

namespace uikit_test {
namespace {

void PutBigEndian(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutChunk(std::string* png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    PutBigEndian(png, static_cast<uint32_t>(
                          crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A well-formed RGBA PNG of the size, every pixel transparent black.
std::string Png(uint32_t width, uint32_t height) {
    std::string header;
    PutBigEndian(&header, width);
    PutBigEndian(&header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    const std::string raw(static_cast<size_t>(height) * (1 + width * 4), '\0');
    std::string packed(compressBound(raw.size()), '\0');
    uLongf packedSize = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", packed);
    PutChunk(&png, "IEND", "");
    return png;
}

// A GIF whose canvas is width x height with `frames` frames of one pixel each.
std::string Gif(uint16_t width, uint16_t height, int frames) {
    std::string gif = "GIF89a";
    gif += static_cast<char>(width & 0xFF);
    gif += static_cast<char>(width >> 8);
    gif += static_cast<char>(height & 0xFF);
    gif += static_cast<char>(height >> 8);
    gif += std::string("\x80\x00\x00", 3);                   // two-colour global table
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 100 ms delay
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
        gif += std::string("\x02\x02\x44\x01\x00", 5);  // code size 2; one pixel of colour 0
    }
    gif += '\x3b';
    return gif;
}

TEST(UikitImageTest, ImagesOverTheSizeCapsAreRefusedBeforeDecoding) {
    // Scenario: a few bytes declaring a huge canvas used to be decoded as such (gigabytes and
    // tens of seconds, or an allocation failure ending the program).
    struct Case {
        const char* what;
        std::string bytes;
        bool image;        // the first frame decodes
        int animation;     // frames of the animation; 0 when refused or no GIF
    };
    const std::vector<Case> cases = {
        {"a small PNG", Png(16, 8), true, 0},
        {"a small animation", Gif(16, 16, 3), true, 3},
        {"a PNG at the side cap", Png(internal::kMaxImageSide, 1), true, 0},
        {"a PNG one pixel over the side cap", Png(internal::kMaxImageSide + 1, 1), false, 0},
        {"a GIF canvas of 65535 x 65535 pixels", Gif(65535, 65535, 1), false, 0},
        {"a GIF canvas of 4096 x 8192: over the pixel cap, within the side cap",
         Gif(4096, 8192, 1), false, 0},
        // Nine frames of 2048 x 2048 pass the cap on all frames together; two do not.
        {"two large frames", Gif(2048, 2048, 2), true, 2},
        {"nine large frames", Gif(2048, 2048, 9), true, 0},
        {"no image at all", "GIF89a but nothing more", false, 0},
    };
    // Found by fuzzing: a chunk that declares more data than the file holds made the decoder
    // allocate what it declared (here about 1.2 GB) before finding the bytes missing.
    std::string longChunk = Png(4, 4);
    const size_t idat = longChunk.find("IDAT") - 4;
    longChunk.replace(idat, 4, std::string("\x49\x00\x00\x12", 4));
    EXPECT_FALSE(internal::ImageWithinCaps(longChunk));
    EXPECT_EQ(internal::DecodeImage(longChunk, 0), nullptr);
    EXPECT_TRUE(internal::ImageWithinCaps(Png(4, 4)));
    std::string cutShort = Png(4, 4);
    cutShort.resize(cutShort.size() - 6);  // a file cut in its last chunk: no large claim
    EXPECT_TRUE(internal::ImageWithinCaps(cutShort));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TImageInfo* image = internal::DecodeImage(c.bytes, 0);
        EXPECT_EQ(image != nullptr, c.image);
        CRenderEngine::FreeImage(image);
        std::vector<internal::GifFrame> frames;
        EXPECT_EQ(internal::DecodeGif(c.bytes, &frames), c.animation > 0);
        EXPECT_EQ(static_cast<int>(frames.size()), c.animation);
        for (const internal::GifFrame& frame : frames)
            CRenderEngine::FreeImage(frame.image);
    }
}

}  // namespace
}  // namespace uikit_test
