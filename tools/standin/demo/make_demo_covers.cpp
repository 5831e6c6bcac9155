// Writes the covers of the demo's video courses into a folder, "cover-<id>.png" each, 260 x 140
// pixels: the course's title in white on its colour, as the service's covers carry their
// course's title. The stand-in serves them on its picture server.
//
// usage: make_demo_covers OUTDIR
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdio.h>

#include <string>

#include "demo_courses.h"

namespace {

constexpr int kWidth = 260;
constexpr int kHeight = 140;

void SetColour(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                          (rgb & 0xFF) / 255.0, alpha);
}

bool WriteCover(const std::string& path, const oxla_standin::DemoVideoCourse& course) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    SetColour(cr, course.colour);
    cairo_paint(cr);
    // A lighter band under the title, as a course poster has.
    SetColour(cr, 0xFFFFFF, 0.12);
    cairo_rectangle(cr, 0, kHeight * 0.62, kWidth, kHeight * 0.38);
    cairo_fill(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("WenQuanYi Micro Hei Bold 17px");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, (kWidth - 24) * PANGO_SCALE);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    pango_layout_set_text(layout, course.title, -1);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    SetColour(cr, 0xFFFFFF);
    cairo_move_to(cr, 12, (kHeight * 0.62 - height) / 2);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: make_demo_covers OUTDIR\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    for (const oxla_standin::DemoVideoCourse& course : oxla_standin::kDemoVideoCourses) {
        const std::string path = folder + "/" + oxla_standin::kDemoCoverPrefix +
                                 std::to_string(course.id) + ".png";
        if (!WriteCover(path, course)) {
            fprintf(stderr, "make_demo_covers: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
