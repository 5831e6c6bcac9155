// The pictures of a language bundle: our own files "lang/<BUNDLE>/<resource>.png" beside the
// program. A bundle that lacks a picture takes the one of "EN_US"; a picture that neither has
// (or that cannot be decoded) is absent, and the frame is then drawn without it. Image lists
// are horizontal strips cut into images of a fixed width, magenta (0xFF00FF) transparent.
// Plain data once loaded; one thread loads, any thread may read after that.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace player {

// An RGBA picture, rows top to bottom, 4 bytes per pixel.
struct BundleBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    std::string file;  // where it was read from
    uint32_t Pixel(int x, int y) const;  // 0xAARRGGBB
};

// The pictures an image list holds: `count` images of `imageWidth` x `height`.
struct BundleImageList {
    BundleBitmap strip;  // magenta already made transparent
    int imageWidth = 0;
    int count = 0;
};

// Decodes a PNG, BMP or JPEG file. False when it cannot be read or decoded.
bool DecodeBundleBitmap(const std::string& file, BundleBitmap& out);

class CBundleImages {
public:
    // Reads the pictures `ids` of `bundle` under `programDir`, each from the bundle or from
    // "EN_US". Returns how many were found.
    int Load(const std::string& programDir, const std::string& bundle, const std::vector<int>& ids);
    // Null when absent.
    const BundleBitmap* Bitmap(int id) const;
    // The image list over picture `id` cut at `imageWidth`; false when the picture is absent or
    // narrower than one image.
    bool ImageList(int id, int imageWidth, BundleImageList& out) const;

private:
    std::map<int, BundleBitmap> m_bitmaps;
};

}  // namespace player
