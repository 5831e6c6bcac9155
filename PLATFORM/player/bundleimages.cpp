#include "bundleimages.h"

#include <sys/stat.h>

// The decoder's functions stay private to this file, so another library that carries its own
// copy links beside it.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO_WARNINGS
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "qvbase/logwrapper.h"

namespace player {

namespace {

constexpr uint32_t kMaskColour = 0xFF00FF;  // RGB of the transparent colour

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

uint32_t BundleBitmap::Pixel(int x, int y) const {
    const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    return static_cast<uint32_t>(rgba[at + 3]) << 24 | static_cast<uint32_t>(rgba[at]) << 16 |
           static_cast<uint32_t>(rgba[at + 1]) << 8 | rgba[at + 2];
}

bool DecodeBundleBitmap(const std::string& file, BundleBitmap& out) {
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* pixels = stbi_load(file.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    out.file = file;
    stbi_image_free(pixels);
    return true;
}

int CBundleImages::Load(const std::string& programDir, const std::string& bundle,
                        const std::vector<int>& ids) {
    m_bitmaps.clear();
    for (int id : ids) {
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        const std::string name = "/" + std::to_string(id) + ".png";
#pragma GCC diagnostic pop
        for (const std::string& folder : {bundle, std::string("EN_US")}) {
            const std::string file = programDir + "/lang/" + folder + name;
            BundleBitmap bitmap;
            if (IsFile(file) && DecodeBundleBitmap(file, bitmap)) {
                m_bitmaps[id] = std::move(bitmap);
                break;
            }
            if (IsFile(file)) {
                QV_LOG(QV_LOG_WARN, "CBundleImages::Load, can't decode " << file.c_str());
            }
        }
    }
    return static_cast<int>(m_bitmaps.size());
}

const BundleBitmap* CBundleImages::Bitmap(int id) const {
    const auto it = m_bitmaps.find(id);
    return it != m_bitmaps.end() ? &it->second : nullptr;
}

bool CBundleImages::ImageList(int id, int imageWidth, BundleImageList& out) const {
    const BundleBitmap* bitmap = Bitmap(id);
    if (bitmap == nullptr || imageWidth <= 0 || bitmap->width < imageWidth) {
        return false;
    }
    out.strip = *bitmap;
    for (size_t at = 0; at + 3 < out.strip.rgba.size(); at += 4) {
        uint8_t* p = &out.strip.rgba[at];
        const uint32_t rgb = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        if (rgb == kMaskColour) {
            p[3] = 0;
        }
    }
    out.imageWidth = imageWidth;
    out.count = bitmap->width / imageWidth;
    return true;
}

}  // namespace player
