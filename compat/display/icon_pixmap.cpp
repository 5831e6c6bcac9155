// ".ico" files to the bus's icon pixmaps: the directory's largest entry, as PNG (stb_image) or as
// a bottom-up DIB of 32 or 24 bits with its 1-bit transparency mask.
#include <stb/stb_image.h>

#include <cstring>

#include "display/status_notifier.h"

namespace display {

namespace {

// Fields in the ICO directory and the DIB header are little-endian. Le32 widens the top byte to
// uint32_t before shifting it by 24, so the promoted int is never shifted into its sign bit.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes pixel `index` as the bytes A, R, G, B. The caller must already have sized out->argb to
// hold at least (index + 1) * 4 bytes.
void PutArgb(IconPixmap* out, size_t index, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* pixel = &out->argb[index * 4];
    pixel[0] = a;
    pixel[1] = r;
    pixel[2] = g;
    pixel[3] = b;
}

bool DecodePng(const uint8_t* data, size_t size, IconPixmap* out) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asks for four channels whatever the file holds, so rgba is always RGBA. `channels` only
    // receives the file's own count.
    stbi_uc* rgba = stbi_load_from_memory(data, static_cast<int>(size), &width, &height,
                                          &channels, 4);
    if (rgba == nullptr)
        return false;
    out->width = width;
    out->height = height;
    out->argb.assign(static_cast<size_t>(width) * height * 4, 0);
    // Moves stb's alpha (byte 3) to the front of each pixel.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
        PutArgb(out, i, rgba[i * 4 + 3], rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
    stbi_image_free(rgba);
    return true;
}

// A DIB as icons carry it: the header's height counts the colour rows and the mask's rows.
bool DecodeDib(const uint8_t* data, size_t size, IconPixmap* out) {
    // The header's first field is its own size, and anything under 40 bytes is refused.
    if (size < 40 || Le32(data) < 40)
        return false;
    const auto width = static_cast<int32_t>(Le32(data + 4));
    const auto height = static_cast<int32_t>(Le32(data + 8)) / 2;
    const uint32_t bits = Le16(data + 14);
    const uint32_t compression = Le32(data + 16);
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || compression != 0 ||
        (bits != 32 && bits != 24))
        return false;
    const size_t header = Le32(data);
    // Rows are padded to whole 32-bit words. For width 10, a 24-bit colour row is (240 + 31) / 32
    // * 4 = 32 bytes, and a mask row is (10 + 31) / 32 * 4 = 4 bytes.
    const size_t colourStride = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    const size_t colourBytes = colourStride * height;
    // The mask is optional. An entry cut short after its colour rows still decodes, with no pixel
    // masked.
    const bool hasMask = header + colourBytes + maskStride * height <= size;
    if (header + colourBytes > size)
        return false;
    const uint8_t* colour = data + header;
    const uint8_t* mask = colour + colourBytes;
    out->width = width;
    out->height = height;
    out->argb.assign(static_cast<size_t>(width) * height * 4, 0);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = colour + colourStride * (height - 1 - y);  // bottom-up
        const uint8_t* maskRow = mask + maskStride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + static_cast<size_t>(x) * (bits / 8);
            uint8_t alpha = bits == 32 ? p[3] : 255;
            // Records whether any 32-bit pixel has a nonzero alpha, which decides the fallback
            // below.
            anyAlpha = anyAlpha || (bits == 32 && alpha != 0);
            // A set mask bit means transparent, and bit 7 of each byte is the leftmost pixel. For
            // x = 9 that is byte 1, bit 0x40.
            if (bits == 24 && hasMask && (maskRow[x / 8] & (0x80 >> (x % 8))))
                alpha = 0;
            // DIB pixels are stored as B, G, R, so p[2] is red.
            PutArgb(out, static_cast<size_t>(y) * width + x, alpha, p[2], p[1], p[0]);
        }
    }
    // Old 32-bit icons leave the alpha byte zero and mean the mask.
    if (bits == 32 && !anyAlpha) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* maskRow = mask + maskStride * (height - 1 - y);
            for (int x = 0; x < width; ++x) {
                const bool transparent = hasMask && (maskRow[x / 8] & (0x80 >> (x % 8)));
                // Only the alpha byte is rewritten. Without a mask, every pixel becomes opaque.
                out->argb[(static_cast<size_t>(y) * width + x) * 4] = transparent ? 0 : 255;
            }
        }
    }
    return true;
}

}  // namespace

bool DecodeIcoLargest(const uint8_t* data, size_t size, IconPixmap* out) {
    // The header's reserved field must be 0 and its type 1, which refuses any other type value.
    if (data == nullptr || size < 6 || Le16(data) != 0 || Le16(data + 2) != 1)
        return false;
    const size_t count = Le16(data + 4);
    // Directory entries are 16 bytes each, after the 6-byte header. Three entries need 54 bytes.
    if (count == 0 || 6 + count * 16 > size)
        return false;
    // best == count means no entry has been chosen yet.
    size_t best = count;
    uint32_t bestWidth = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + 6 + i * 16;
        const uint32_t width = entry[0] == 0 ? 256 : entry[0];  // 0 stands for 256
        // Held in 64 bits so that offset + length cannot wrap before the bound check.
        const uint64_t length = Le32(entry + 8);
        const uint64_t offset = Le32(entry + 12);
        if (offset + length > size || length == 0)
            continue;
        // Only width is compared. With strict > the first of equal widths wins.
        if (best == count || width > bestWidth) {
            best = i;
            bestWidth = width;
        }
    }
    if (best == count)
        return false;
    const uint8_t* entry = data + 6 + best * 16;
    const uint8_t* image = data + Le32(entry + 12);
    const size_t length = Le32(entry + 8);
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The PNG signature picks the decoder. Anything else goes to DecodeDib, which checks its own
    // header.
    if (length >= 8 && std::memcmp(image, kPng, 8) == 0)
        return DecodePng(image, length, out);
    return DecodeDib(image, length, out);
}

}  // namespace display
