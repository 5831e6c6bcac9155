// Draws the pictures of the English bundle (background, logo and the six buttons' image lists)
// as PNG files "<resource>.png" into a folder; the build runs it for "lang/EN_US". Other bundles
// carry only what they draw differently and take the rest from English.
//   player_bundle_images FOLDER
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "framegeometry.h"

namespace {

constexpr uint32_t kMagenta = 0xFFFF00FF;  // transparent in image lists
constexpr uint32_t kCaption = 0xFF26364B;
constexpr uint32_t kPanel = 0xFFF3F5F8;
constexpr uint32_t kText = 0xFFFFFFFF;
// Button faces per state image: normal, hover, pushed, disabled (list order 0..3).
constexpr uint32_t kFaces[4] = {0xFF3C4E66, 0xFF55708F, 0xFF1E2A38, 0xFF7A7A7A};

struct Canvas {
    Canvas(int w, int h, uint32_t colour) : width(w), height(h), pixels(static_cast<size_t>(w * h), colour) {}
    void Fill(int x0, int y0, int x1, int y1, uint32_t colour) {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height) {
                    pixels[static_cast<size_t>(y * width + x)] = colour;
                }
            }
        }
    }
    // ASCII text in the 7-pixel font, top-left at (x, y).
    void Text(int x, int y, const char* text, uint32_t colour) {
        static char quads[40000];
        const int count = stb_easy_font_print(0, 0, const_cast<char*>(text), nullptr, quads,
                                              sizeof quads);
        const float* v = reinterpret_cast<const float*>(quads);
        for (int q = 0; q < count; ++q, v += 16) {  // 4 vertices of x, y, z, colour
            Fill(x + static_cast<int>(v[0]), y + static_cast<int>(v[1]), x + static_cast<int>(v[8]),
                 y + static_cast<int>(v[9]), colour);
        }
    }
    bool Save(const std::string& file) const {
        std::vector<uint8_t> rgba;
        rgba.reserve(pixels.size() * 4);
        for (uint32_t p : pixels) {
            rgba.insert(rgba.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                     static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 24)});
        }
        return stbi_write_png(file.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
    }
    int width;
    int height;
    std::vector<uint32_t> pixels;
};

// A strip of `count` button images of `width` x `height`; `draw` adds the glyph of image i.
template <class Draw>
Canvas Strip(int width, int height, int count, Draw draw) {
    Canvas c(width * count, height, kMagenta);
    for (int i = 0; i < count; ++i) {
        const int x = i * width;
        c.Fill(x + 1, 1, x + width - 1, height - 1, kFaces[i % 4]);
        draw(c, x, i);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    using namespace player;
    bool ok = true;
    const auto save = [&](int id, const Canvas& c) { ok = c.Save(out + "/" + std::to_string(id) + ".png") && ok; };

    Canvas background(96, 120, kCaption);  // borders 8, 68, 10, 8 around the panel
    background.Fill(8, 68, 86, 112, kPanel);
    background.Fill(8, 66, 86, 68, 0xFF4F8FD6);
    save(kBitmapBackground, background);

    Canvas logo(170, 36, kCaption);
    logo.Fill(4, 10, 20, 26, 0xFF4F8FD6);
    logo.Text(28, 14, "Recording Player", kText);
    save(kBitmapLogo, logo);

    save(kImageListMinimize, Strip(31, 24, 4, [](Canvas& c, int x, int) {
        c.Fill(x + 10, 15, x + 21, 17, kText);
    }));
    save(kImageListMaximize, Strip(29, 24, 4, [](Canvas& c, int x, int) {
        c.Fill(x + 9, 7, x + 20, 9, kText);
        c.Fill(x + 9, 7, x + 11, 18, kText);
        c.Fill(x + 18, 7, x + 20, 18, kText);
        c.Fill(x + 9, 16, x + 20, 18, kText);
    }));
    save(kImageListClose, Strip(30, 24, 4, [](Canvas& c, int x, int) {
        for (int d = 0; d < 10; ++d) {
            c.Fill(x + 10 + d, 7 + d, x + 12 + d, 8 + d, kText);
            c.Fill(x + 19 - d, 7 + d, x + 21 - d, 8 + d, kText);
        }
    }));
    // Tab 0: images 0-3 before a recording is chosen, 4-7 once one is.
    save(kImageListTab0, Strip(97, 25, 8, [](Canvas& c, int x, int i) {
        c.Text(x + 12, 9, i < 4 ? "Start page" : "Recording", kText);
    }));
    save(kImageListTab1, Strip(97, 25, 4, [](Canvas& c, int x, int) { c.Text(x + 20, 9, "Page 2", kText); }));
    save(kImageListOpen, Strip(112, 26, 4, [](Canvas& c, int x, int) { c.Text(x + 18, 9, "Open record", kText); }));
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
