// Draws the pictures of a bundle (background, logo and the six buttons' image lists) as PNG files
// "<resource>.png" into a folder; the build runs it for "lang/EN_US" and, with its words in
// Chinese, for "lang/ZH_CN". Other bundles take the English pictures.
//   player_bundle_images FOLDER [EN_US|ZH_CN]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <pango/pangocairo.h>
#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "PLATFORM/player/framegeometry.h"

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
    // UTF-8 words in a CJK-capable sans font of `px` pixels, centred on (cx, cy): drawn through
    // Cairo onto a copy of the canvas and taken back whole.
    void Words(double cx, double cy, const char* utf8, int px, uint32_t colour) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        const int stride = cairo_image_surface_get_stride(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        cairo_surface_flush(surface);
        for (int y = 0; y < height; ++y) {
            std::memcpy(data + y * stride, &pixels[static_cast<size_t>(y * width)],
                        static_cast<size_t>(width) * 4);
        }
        cairo_surface_mark_dirty(surface);
        cairo_t* cr = cairo_create(surface);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
        PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei");
        pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, utf8, -1);
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, &ink, &logical);
        cairo_move_to(cr, static_cast<int>(cx - logical.width / 2.0),
                      static_cast<int>(cy - ink.y - ink.height / 2.0));
        cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                              (colour & 0xFF) / 255.0, 1.0);
        pango_cairo_show_layout(cr, layout);
        cairo_surface_flush(surface);
        for (int y = 0; y < height; ++y) {
            std::memcpy(&pixels[static_cast<size_t>(y * width)], data + y * stride,
                        static_cast<size_t>(width) * 4);
        }
        pango_font_description_free(font);
        g_object_unref(layout);
        cairo_font_options_destroy(options);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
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

// The words a bundle draws into its pictures.
struct PictureWords {
    const char* title;
    const char* startTab;
    const char* recordingTab;
    const char* secondTab;
    const char* open;
};

// English words in the small bitmap font; other languages through Pango.
void Label(Canvas& c, double cx, int top, const char* words, bool english) {
    if (english) {
        c.Text(static_cast<int>(cx) - stb_easy_font_width(const_cast<char*>(words)) / 2, top, words,
               kText);
    } else {
        c.Words(cx, top + 3.5, words, 13, kText);
    }
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [EN_US|ZH_CN]\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    const bool english = argc == 2 || std::string(argv[2]) != "ZH_CN";
    const PictureWords words =
        english ? PictureWords{"Recording Player", "Start page", "Recording", "Page 2", "Open record"}
                : PictureWords{"录像播放器", "开始页", "录像", "第二页", "打开录像"};
    using namespace player;
    bool ok = true;
    const auto save = [&](int id, const Canvas& c) { ok = c.Save(out + "/" + std::to_string(id) + ".png") && ok; };

    Canvas background(96, 120, kCaption);  // borders 8, 68, 10, 8 around the panel
    background.Fill(8, 68, 86, 112, kPanel);
    background.Fill(8, 66, 86, 68, 0xFF4F8FD6);
    save(kBitmapBackground, background);

    Canvas logo(170, 36, kCaption);
    logo.Fill(4, 10, 20, 26, 0xFF4F8FD6);
    if (english) {
        logo.Text(28, 14, words.title, kText);
    } else {
        logo.Words(28 + 45, 17.5, words.title, 15, kText);
    }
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
    save(kImageListTab0, Strip(97, 25, 8, [&](Canvas& c, int x, int i) {
        Label(c, x + 48.5, 9, i < 4 ? words.startTab : words.recordingTab, english);
    }));
    save(kImageListTab1, Strip(97, 25, 4, [&](Canvas& c, int x, int) {
        Label(c, x + 48.5, 9, words.secondTab, english);
    }));
    save(kImageListOpen, Strip(112, 26, 4, [&](Canvas& c, int x, int) {
        Label(c, x + 56, 9, words.open, english);
    }));
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
