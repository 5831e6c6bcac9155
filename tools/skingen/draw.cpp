// The drawing kit over Cairo, Pango and librsvg. Font options are fixed (grey antialiasing, no
// hinting) so the same fonts give the same pixels on every machine and every run.
#include "draw.h"

#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace skingen {

namespace {

// Builds a layout that `Words` and `WordsWidth` both use, so a measured width always matches a
// drawn one; the caller must release the returned layout with g_object_unref.
PangoLayout* MakeLayout(cairo_t* cr, const std::string& utf8, int px, bool bold) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    // Pango caches font data per layout, so the layout must be told its context changed, or it
    // keeps the options it had before.
    pango_layout_context_changed(layout);
    cairo_font_options_destroy(options);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, type::kFamily);
    // An absolute size counts pixels, not points. PANGO_SCALE turns whole pixels into Pango units,
    // so `type::kBody` (14) sets glyphs 14 pixels high whatever the surface's resolution.
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    return layout;
}

}  // namespace

void SetColor(cairo_t* cr, uint32_t argb) {
    // Each channel is one byte scaled to 0..1. For example, `kPrimary` 0xFF35D48F gives red 53/255
    // ≈ 0.21, green 212/255 ≈ 0.83, blue 143/255 ≈ 0.56 and alpha 1.
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
}

void RoundBox(cairo_t* cr, double x, double y, double w, double h, double radius, uint32_t fill,
              uint32_t border) {
    auto path = [&](double inset) {
        const double l = x + inset, t = y + inset, r = x + w - inset, b = y + h - inset;
        // The radius shrinks with the inset and never exceeds half the shorter side, so a 10 x 10
        // box asked for radius 8 becomes a circle of radius 5. Clamping at zero keeps radius 0
        // with inset 0.5 from going negative.
        const double rad = std::max(0.0, std::min(radius - inset, std::min(r - l, b - t) / 2));
        cairo_new_sub_path(cr);
        // The four quarter arcs run clockwise in Cairo's y-down space, starting at the top-right
        // corner.
        cairo_arc(cr, r - rad, t + rad, rad, -M_PI / 2, 0);
        cairo_arc(cr, r - rad, b - rad, rad, 0, M_PI / 2);
        cairo_arc(cr, l + rad, b - rad, rad, M_PI / 2, M_PI);
        cairo_arc(cr, l + rad, t + rad, rad, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
    };
    // A colour of 0 means "skip this layer", which is how outline-only boxes are drawn.
    if (fill != 0) {
        path(0);
        SetColor(cr, fill);
        cairo_fill(cr);
    }
    if (border != 0) {
        // A 1-pixel line centred half a pixel inside the edge covers exactly the outermost row of
        // pixels instead of blurring across two.
        path(0.5);
        SetColor(cr, border);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
}

double WordsWidth(const std::string& utf8, int px, bool bold) {
    // A 1 x 1 scratch surface exists only because a layout needs a Cairo context; nothing is drawn
    // on it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = MakeLayout(cr, utf8, px, bold);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // This is the logical width, the same value `Words` returns, so callers such as a lesson
    // action can centre an icon and its word together before drawing either.
    return logical.width;
}

double Words(cairo_t* cr, const std::string& utf8, int px, uint32_t argb, double cx, double cy,
             bool bold) {
    PangoLayout* layout = MakeLayout(cr, utf8, px, bold);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    // Centred on the ink's height so that CJK and Latin words sit alike on a button's middle.
    cairo_move_to(cr, std::round(cx - logical.width / 2.0),
                  std::round(cy - ink.y - ink.height / 2.0));
    SetColor(cr, argb);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return logical.width;
}

std::string IconPath(const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The error_code overload throws nothing. If the folder is missing, the loop ends at once and
    // the path stays empty.
    for (const auto& entry : fs::recursive_directory_iterator(kIconFolder, error)) {
        if (entry.path().filename() == name + ".svg")
            return entry.path().string();
    }
    return {};
}

void Icon(cairo_t* cr, const std::string& name, double x, double y, double size, uint32_t argb) {
    const std::string path = IconPath(name);
    GError* error = nullptr;
    // An empty path skips librsvg, so a missing icon and an unreadable one end the same way.
    RsvgHandle* handle = path.empty() ? nullptr : rsvg_handle_new_from_file(path.c_str(), &error);
    if (handle == nullptr) {
        std::fprintf(stderr, "oxla-skingen: the icon %s is not in %s (adwaita-icon-theme)\n",
                     name.c_str(), kIconFolder);
        std::exit(1);
    }
    // The icon is drawn alone, then used as a mask: a symbolic icon's own greys become the
    // one colour asked for, its antialiased edges kept.
    const int side = static_cast<int>(std::ceil(size));
    cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* icon = cairo_create(shape);
    const RsvgRectangle viewport{0, 0, size, size};
    const bool drawn = rsvg_handle_render_document(handle, icon, &viewport, &error) != FALSE;
    g_clear_error(&error);
    cairo_destroy(icon);
    g_object_unref(handle);
    if (!drawn) {
        std::fprintf(stderr, "oxla-skingen: the icon %s does not render\n", path.c_str());
        std::exit(1);
    }
    SetColor(cr, argb);
    // Only the alpha of the rendered icon reaches the target, painted at (x, y) in the source
    // colour set just before.
    cairo_mask_surface(cr, shape, x, y);
    cairo_surface_destroy(shape);
}

}  // namespace skingen
