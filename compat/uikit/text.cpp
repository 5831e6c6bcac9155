// Text shaping, measuring and drawing over the canvas, with Pango on a Cairo image surface that
// wraps the selected bitmap's pixels in place (both are premultiplied BGRA on little-endian).
// Fonts come through fontconfig: the skin's face first, then CJK faces, then any sans face, so a
// Chinese label draws whichever face the skin names.
#include "text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

#include "win32/utf16.h"

namespace uikit::internal {
namespace {

// Faces tried after the skin's own, in order: the CJK faces scripts/install-deps installs, then
// whatever fontconfig answers for "sans-serif".
constexpr const char* kFallbackFaces = "WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";

// One Pango context per thread: Pango's font maps and contexts are not shared between threads.
// Owned by the thread; released when it ends.
class ThreadTextContext {
public:
    ThreadTextContext() {
        font_map_ = pango_cairo_font_map_new();
        context_ = pango_font_map_create_context(font_map_);
        // Grey-scale antialiasing and no hinting: the same pixels whatever the desktop's
        // settings, so the headless canvas and the presented window agree.
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(context_, options);
        cairo_font_options_destroy(options);
        layout_ = pango_layout_new(context_);
    }
    ~ThreadTextContext() {
        g_object_unref(layout_);
        g_object_unref(context_);
        g_object_unref(font_map_);
    }
    ThreadTextContext(const ThreadTextContext&) = delete;
    ThreadTextContext& operator=(const ThreadTextContext&) = delete;

    // The thread's layout, set up for the text, font and style; `width` in pixels wraps or
    // ellipsises when the style asks (<= 0: unbounded).
    PangoLayout* Prepare(const std::wstring& text, const TFontInfo& font, UINT style, int width) {
        std::string utf8 = win32::Utf16ToUtf8Lenient(text);
        PangoFontDescription* desc = Describe(font);
        pango_layout_set_font_description(layout_, desc);
        pango_font_description_free(desc);
        PangoAttrList* attrs = pango_attr_list_new();
        if (font.bUnderline)
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        pango_layout_set_attributes(layout_, attrs);
        pango_attr_list_unref(attrs);
        const bool single = (style & DT_SINGLELINE) != 0 || (style & DT_WORDBREAK) == 0;
        pango_layout_set_single_paragraph_mode(layout_, (style & DT_SINGLELINE) != 0);
        pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        pango_layout_set_width(layout_, -1);
        if (width > 0 && (style & DT_WORDBREAK) != 0 && (style & DT_SINGLELINE) == 0) {
            pango_layout_set_width(layout_, width * PANGO_SCALE);
        } else if (width > 0 && single && (style & DT_END_ELLIPSIS) != 0) {
            pango_layout_set_width(layout_, width * PANGO_SCALE);
            pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
        }
        return layout_;
    }

private:
    static PangoFontDescription* Describe(const TFontInfo& font) {
        std::string families;
        if (!font.sFontName.empty() && font.sFontName != L"Default")
            families = win32::Utf16ToUtf8Lenient(font.sFontName) + ",";
        families += kFallbackFaces;
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, families.c_str());
        // The skin's size is the character height in pixels, as the GDI fonts it was made for.
        pango_font_description_set_absolute_size(desc, std::max(font.iSize, 1) * PANGO_SCALE);
        pango_font_description_set_weight(desc,
                                          font.bBold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(desc,
                                         font.bItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        return desc;
    }

    PangoFontMap* font_map_ = nullptr;
    PangoContext* context_ = nullptr;
    PangoLayout* layout_ = nullptr;
};

ThreadTextContext& Context() {
    thread_local ThreadTextContext context;
    return context;
}

SIZE LayoutSize(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    return SIZE{logical.width, logical.height};
}

}  // namespace

SIZE MeasureText(const std::wstring& text, const TFontInfo& font, UINT style, int width) {
    if (text.empty()) {
        PangoLayout* layout = Context().Prepare(L" ", font, style, 0);
        return SIZE{0, LayoutSize(layout).cy};
    }
    return LayoutSize(Context().Prepare(text, font, style, width));
}

long CharIndexAt(const std::wstring& text, const TFontInfo& font, UINT style, int width, int x,
                 int y) {
    if (text.empty() || x < 0 || y < 0)
        return -1;
    PangoLayout* layout = Context().Prepare(text, font, style, width);
    int byteIndex = 0;
    int trailing = 0;
    if (!pango_layout_xy_to_index(layout, x * PANGO_SCALE, y * PANGO_SCALE, &byteIndex,
                                  &trailing))
        return -1;
    const char* utf8 = pango_layout_get_text(layout);
    return static_cast<long>(win32::Utf8ToUtf16Lenient(std::string(utf8, byteIndex)).size());
}

void RasterText(HDC hdc, const RECT& rc, const std::wstring& text, const TFontInfo& font,
                DWORD argb, UINT style) {
    DcObject* dc = AsDc(hdc);
    if (dc == nullptr || dc->selected == nullptr || text.empty() || (argb >> 24) == 0)
        return;
    RECT area;
    if (!IntersectRectUI(&area, rc, CurrentClip(hdc)))
        return;
    const int boxWidth = rc.right - rc.left, boxHeight = rc.bottom - rc.top;
    PangoLayout* layout = Context().Prepare(text, font, style, boxWidth);
    const SIZE size = LayoutSize(layout);
    double x = rc.left, y = rc.top;
    if (style & DT_CENTER)
        x += (boxWidth - size.cx) / 2;
    else if (style & DT_RIGHT)
        x += boxWidth - size.cx;
    if (style & DT_VCENTER)
        y += (boxHeight - size.cy) / 2;
    else if (style & DT_BOTTOM)
        y += boxHeight - size.cy;

    BitmapObject* bitmap = dc->selected;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(bitmap->pixels.data()), CAIRO_FORMAT_ARGB32,
        bitmap->width, bitmap->height, bitmap->width * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_rectangle(cr, area.left, area.top, area.right - area.left, area.bottom - area.top);
    cairo_clip(cr);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace uikit::internal
