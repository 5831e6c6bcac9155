// The client's pictures: each one a name, a size and how it is drawn from the palette, the type
// scale and the theme's icons (draw.h). Sizes fit the skins' corner= and dest= values.
#include "pictures.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "draw.h"

namespace skingen {

namespace {

using namespace color;
using Draw = std::function<void(cairo_t*, int w, int h)>;

// ---- Window buttons: a glyph alone, a rounded backdrop under the pointer and when pressed.

struct StateColors {
    uint32_t backdrop;  // 0: none
    uint32_t glyph;
};

Draw WindowButton(const char* icon, StateColors state) {
    return [icon, state](cairo_t* cr, int w, int h) {
        if (state.backdrop != 0)
            RoundBox(cr, 2, 2, w - 4, h - 4, 4, state.backdrop);
        const double size = 14;
        Icon(cr, icon, (w - size) / 2, (h - size) / 2, size, state.glyph);
    };
}

void AddWindowButton(std::vector<Picture>* out, const std::string& prefix, const char* icon,
                     bool onPrimary, bool closes) {
    const uint32_t glyph = onPrimary ? kOnPrimary : kTextSecondary;
    const uint32_t hot = closes ? kDanger : onPrimary ? kHoverOnPrimary : kHoverOnLight;
    const uint32_t pushed = closes ? kDangerPushed : onPrimary ? kPushedOnPrimary : kPushedOnLight;
    const uint32_t hotGlyph = closes || onPrimary ? kOnPrimary : kText;
    out->push_back({prefix + "_nor.png", 30, 30, WindowButton(icon, {0, glyph})});
    out->push_back({prefix + "_hot.png", 30, 30, WindowButton(icon, {hot, hotGlyph})});
    out->push_back({prefix + "_puh.png", 30, 30, WindowButton(icon, {pushed, hotGlyph})});
}

// ---- Buttons with words: a filled rounded box (stretched with corner='5,5,5,5').

Draw Filled(uint32_t fill, double radius = 4) {
    return [fill, radius](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, radius, fill); };
}

// A lesson row's action: an icon and its word on a rounded box, drawn whole so it reads the
// same in every row (the button shows it through dest=).
Draw LessonAction(const char* icon, const char* word, uint32_t fill, uint32_t ink) {
    return [=](cairo_t* cr, int w, int h) {
        RoundBox(cr, 0, 0, w, h, h / 2.0, fill);
        const double iconSize = 14, gap = 3;
        const double wordWidth = WordsWidth(word, type::kBody);
        const double left = std::round((w - iconSize - gap - wordWidth) / 2);
        Icon(cr, icon, left, (h - iconSize) / 2, iconSize, ink);
        Words(cr, word, type::kBody, ink, left + iconSize + gap + wordWidth / 2, h / 2.0);
    };
}

void AddLessonAction(std::vector<Picture>* out, const std::string& key, const char* icon,
                     const char* word) {
    const std::string prefix = "Class_Course_Btn_" + key;
    out->push_back({prefix + "_nor.png", 58, 28, LessonAction(icon, word, kPrimary, kOnPrimary)});
    out->push_back({prefix + "_hot.png", 58, 28, LessonAction(icon, word, kPrimaryHot, kOnPrimary)});
    out->push_back(
        {prefix + "_puh.png", 58, 28, LessonAction(icon, word, kPrimaryPushed, kOnPrimary)});
    out->push_back(
        {prefix + "_dis.png", 58, 28, LessonAction(icon, word, kSurfaceAlt, kTextMuted)});
}

// A finished download's button: its icon and the word 打开 in the blue of "open what is
// already here", the size of the row's other actions.
void AddOpenAction(std::vector<Picture>* out, const std::string& prefix, const char* icon) {
    out->push_back({prefix + "_nor.png", 58, 28, LessonAction(icon, "打开", kInfo, kOnPrimary)});
    out->push_back({prefix + "_hot.png", 58, 28, LessonAction(icon, "打开", kInfoHot, kOnPrimary)});
    out->push_back(
        {prefix + "_puh.png", 58, 28, LessonAction(icon, "打开", kInfoPushed, kOnPrimary)});
}

// ---- The class window's tabs: an icon over its word.

Draw Tab(const char* icon, const char* word, uint32_t backdrop, uint32_t ink, bool marker) {
    return [=](cairo_t* cr, int w, int h) {
        if (backdrop != 0)
            RoundBox(cr, 0, 0, w, h, 0, backdrop);
        if (marker)
            RoundBox(cr, 0, 0, 3, h, 0, kOnPrimary);
        const double size = 22;
        Icon(cr, icon, (w - size) / 2, 8, size, ink);
        Words(cr, word, type::kCaption, ink, w / 2.0, 44);
    };
}

void AddTab(std::vector<Picture>* out, const std::string& key, const char* icon,
            const char* word) {
    const std::string prefix = "Class_Tab_" + key;
    out->push_back({prefix + "_nor.png", 70, 60, Tab(icon, word, 0, kSidebarText, false)});
    out->push_back({prefix + "_hot.png", 70, 60, Tab(icon, word, kSidebarHot, kOnPrimary, false)});
    out->push_back({prefix + "_sel.png", 70, 60, Tab(icon, word, kPrimary, kOnPrimary, true)});
}

// ---- Edits: a white field with the band on the left for an icon and room on the right.

Draw EditFrame(uint32_t border, uint32_t band, const char* rightIcon) {
    return [=](cairo_t* cr, int w, int h) {
        RoundBox(cr, 0, 0, w, h, 2, kSurface, border);
        RoundBox(cr, 1, 1, 35, h - 2, 1, band);
        cairo_rectangle(cr, 35, 1, 1, h - 2);
        SetColor(cr, kBorder);
        cairo_fill(cr);
        if (rightIcon != nullptr)
            Icon(cr, rightIcon, w - 30 + 7, (h - 16) / 2.0, 16, kTextMuted);
    };
}

Draw IconOnly(const char* icon, double size, uint32_t ink) {
    return [=](cairo_t* cr, int w, int h) { Icon(cr, icon, (w - size) / 2, (h - size) / 2, size, ink); };
}

Draw Disc(uint32_t fill, const char* icon, double iconSize, uint32_t ink) {
    return [=](cairo_t* cr, int w, int h) {
        cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) / 2.0, 0, 2 * M_PI);
        SetColor(cr, fill);
        cairo_fill(cr);
        if (icon != nullptr)
            Icon(cr, icon, (w - iconSize) / 2, (h - iconSize) / 2, iconSize, ink);
    };
}

// ---- Empty states: a soft disc with a large icon; the sentence is the skin's label under it.

Draw EmptyState(const char* icon, uint32_t ink) {
    return [=](cairo_t* cr, int w, int h) {
        const double r = std::min(w, h) * 0.42;
        cairo_arc(cr, w / 2.0, h / 2.0, r, 0, 2 * M_PI);
        SetColor(cr, kSurfaceAlt);
        cairo_fill(cr);
        const double size = r * 1.1;
        Icon(cr, icon, (w - size) / 2, (h - size) / 2, size, ink);
    };
}

// ---- File kinds: a page with a folded corner in the kind's colour and its letter.

Draw FileKind(uint32_t fill, const char* letter) {
    return [=](cairo_t* cr, int w, int h) {
        const double fold = 5;
        cairo_move_to(cr, 1, 0);
        cairo_line_to(cr, w - fold - 1, 0);
        cairo_line_to(cr, w - 1, fold);
        cairo_line_to(cr, w - 1, h);
        cairo_line_to(cr, 1, h);
        cairo_close_path(cr);
        SetColor(cr, fill);
        cairo_fill(cr);
        cairo_move_to(cr, w - fold - 1, 0);
        cairo_line_to(cr, w - fold - 1, fold);
        cairo_line_to(cr, w - 1, fold);
        cairo_close_path(cr);
        SetColor(cr, 0x66FFFFFF);
        cairo_fill(cr);
        if (letter[0] != '\0')
            Words(cr, letter, type::kTiny, kOnPrimary, w / 2.0, h * 0.62, true);
    };
}

Draw Badge(uint32_t fill, const char* word) {
    return [=](cairo_t* cr, int w, int h) {
        RoundBox(cr, 0, 0, w, h, 4, fill);
        Words(cr, word, type::kCaption, kOnPrimary, w / 2.0, h / 2.0, true);
    };
}

Draw Logo() {
    return [](cairo_t* cr, int w, int h) {
        RoundBox(cr, 0, 0, w, h, 8, kSurface);
        RoundBox(cr, 6, 6, h - 12, h - 12, 6, kPrimary);
        Icon(cr, "media-playback-start-symbolic", 6 + (h - 12 - 16) / 2.0, (h - 16) / 2.0, 16,
             kOnPrimary);
        Words(cr, "奥啦课堂", type::kTitle, kPrimary, h + (w - h) / 2.0 - 2, h / 2.0, true);
    };
}

Draw CheckBox(bool selected) {
    return [=](cairo_t* cr, int w, int h) {
        if (!selected) {
            RoundBox(cr, 0, 0, w, h, 3, kSurface, kBorder);
            return;
        }
        RoundBox(cr, 0, 0, w, h, 3, kPrimary);
        cairo_move_to(cr, w * 0.22, h * 0.52);
        cairo_line_to(cr, w * 0.42, h * 0.72);
        cairo_line_to(cr, w * 0.78, h * 0.3);
        cairo_set_line_width(cr, 2);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        SetColor(cr, kOnPrimary);
        cairo_stroke(cr);
    };
}

Draw Dots(uint32_t ink) {
    return [=](cairo_t* cr, int w, int h) {
        for (int i = -1; i <= 1; ++i)
            cairo_arc(cr, w / 2.0 + i * 8, h / 2.0, 2, 0, 2 * M_PI);
        SetColor(cr, ink);
        cairo_fill(cr);
    };
}

}  // namespace

std::vector<Picture> ClientPictures() {
    std::vector<Picture> p;
    // Window buttons: on the light title bars, and on the main panel's green one.
    AddWindowButton(&p, "Login_close", "window-close-symbolic", false, true);
    AddWindowButton(&p, "Wnd_min", "window-minimize-symbolic", false, false);
    AddWindowButton(&p, "Wnd_max", "window-maximize-symbolic", false, false);
    AddWindowButton(&p, "Wnd_restore", "window-restore-symbolic", false, false);
    AddWindowButton(&p, "Main_close", "window-close-symbolic", true, true);
    AddWindowButton(&p, "Main_min", "window-minimize-symbolic", true, false);
    AddWindowButton(&p, "Main_menu", "open-menu-symbolic", true, false);
    p.push_back({"Login_user_close_nor.png", 30, 30, IconOnly("window-close-symbolic", 10, kTextMuted)});
    p.push_back({"Login_user_close_hot.png", 30, 30, IconOnly("window-close-symbolic", 10, kDanger)});

    // Buttons with words.
    p.push_back({"Login_btn_nor.png", 40, 40, Filled(kPrimary)});
    p.push_back({"Login_btn_hot.png", 40, 40, Filled(kPrimaryHot)});
    p.push_back({"Login_btn_puh.png", 40, 40, Filled(kPrimaryPushed)});
    p.push_back({"Login_btn_dis.png", 40, 40, Filled(kPrimaryDisabled)});
    // The main panel's big buttons: a card, its icon drawn over it as the fore image.
    p.push_back({"Main_Btn_nor.png", 40, 40, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 6, kSurface, kBorder); }});
    p.push_back({"Main_Btn_hot.png", 40, 40, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 6, kPrimaryTint, kPrimary); }});
    p.push_back({"Main_Btn_puh.png", 40, 40, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 6, 0xFFCFF2E0, kPrimaryPushed); }});
    const std::pair<const char*, const char*> mainIcons[] = {
        {"date", "x-office-calendar-symbolic"},   {"class", "x-office-presentation-symbolic"},
        {"video", "video-x-generic-symbolic"},    {"down", "folder-download-symbolic"},
        {"questions", "document-edit-symbolic"}, {"answer", "chat-message-new-symbolic"},
    };
    for (const auto& [key, icon] : mainIcons)
        p.push_back({std::string("Main_Icon_") + key + ".png", 24, 24, IconOnly(icon, 22, kPrimary)});

    // Glyphs drawn over green buttons as their fore image.
    p.push_back({"Icon_refresh.png", 16, 16, IconOnly("view-refresh-symbolic", 16, kOnPrimary)});
    p.push_back({"Icon_notice.png", 16, 16, IconOnly("dialog-information-symbolic", 16, kOnPrimary)});
    // The class page's red packet.
    p.push_back({"Class_Red_Packet.png", 10, 14, [](cairo_t* cr, int w, int h) {
                     RoundBox(cr, 0, 0, w, h, 2, kDanger);
                     cairo_arc(cr, w / 2.0, h * 0.45, 2, 0, 2 * M_PI);
                     SetColor(cr, kWarning);
                     cairo_fill(cr);
                 }});
    // A card that is a button as a whole (a video course): its frame, stronger under the pointer.
    p.push_back({"Card_frame_nor.png", 20, 20, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 4, 0, kBorder); }});
    p.push_back({"Card_frame_hot.png", 20, 20, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 4, 0, kPrimary); }});
    p.push_back({"Card_frame_puh.png", 20, 20, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 4, 0x1A000000, kPrimaryPushed); }});

    // The class window's tabs.
    AddTab(&p, "date", "x-office-calendar-symbolic", "日历");
    AddTab(&p, "class", "x-office-address-book-symbolic", "班级");
    AddTab(&p, "video", "video-x-generic-symbolic", "视频");
    AddTab(&p, "down", "folder-download-symbolic", "下载");
    AddTab(&p, "note", "mail-unread-symbolic", "消息");

    // A lesson row's actions, and the marks of finished downloads.
    AddLessonAction(&p, "play", "media-playback-start-symbolic", "回放");
    // The same button's faces for a live lesson's classroom and for a video lesson.
    AddLessonAction(&p, "enter", "system-users-symbolic", "进入");
    AddLessonAction(&p, "video", "video-x-generic-symbolic", "视频");
    AddLessonAction(&p, "audio", "audio-headphones-symbolic", "音频");
    AddLessonAction(&p, "live", "camera-video-symbolic", "直播");
    AddLessonAction(&p, "ppt", "x-office-presentation-symbolic", "课件");
    AddLessonAction(&p, "homework", "document-edit-symbolic", "作业");
    AddLessonAction(&p, "down", "folder-download-symbolic", "下载");
    AddOpenAction(&p, "Class_Course_PPT_Complate", "document-open-symbolic");
    AddOpenAction(&p, "Class_Course_Down_Complate", "media-playback-start-symbolic");
    p.push_back({"Class_Course_Lock.png", 16, 16, IconOnly("system-lock-screen-symbolic", 14, kTextMuted)});
    p.push_back({"Class_Course_Live.png", 36, 18, Badge(kDanger, "直播")});

    // Edits: the frames (the icon of each edit is its button's fore image), the band icons.
    p.push_back({"Login_edit_nor.png", 80, 36, EditFrame(kBorder, kSurfaceAlt, nullptr)});
    p.push_back({"Login_edit_hot.png", 80, 36, EditFrame(kPrimary, kPrimaryTint, nullptr)});
    p.push_back({"Login_com_user_nor.png", 80, 36, EditFrame(kBorder, kSurfaceAlt, "pan-down-symbolic")});
    p.push_back({"Login_com_user_hot.png", 80, 36, EditFrame(kPrimary, kPrimaryTint, "pan-down-symbolic")});
    p.push_back({"Login_edit_x_nor.png", 80, 36, EditFrame(kBorder, kSurfaceAlt, "edit-clear-symbolic")});
    p.push_back({"Login_edit_x_hot.png", 80, 36, EditFrame(kPrimary, kPrimaryTint, "edit-clear-symbolic")});
    p.push_back({"Login_icon_phone.png", 16, 16, IconOnly("phone-symbolic", 16, kTextSecondary)});
    p.push_back({"Login_icon_lock.png", 16, 16, IconOnly("system-lock-screen-symbolic", 16, kTextSecondary)});
    p.push_back({"Login_Users_Item_nor.png", 16, 16, Filled(kSurface, 0)});
    p.push_back({"Login_Users_Item_hot.png", 16, 16, Filled(kPrimaryTint, 0)});
    p.push_back({"Login_check_nor.png", 14, 14, CheckBox(false)});
    p.push_back({"Login_check_sel.png", 14, 14, CheckBox(true)});
    p.push_back({"Login_opt_line.png", 100, 3, Filled(kPrimary, 1)});
    p.push_back({"Login_logo.png", 120, 40, Logo()});
    p.push_back({"QRCodeMask.png", 160, 160, [](cairo_t* cr, int w, int h) {
                     RoundBox(cr, 0, 0, w, h, 0, 0xE6FFFFFF);
                     Icon(cr, "view-refresh-symbolic", (w - 40) / 2.0, (h - 40) / 2.0 - 14, 40, kTextSecondary);
                 }});
    p.push_back({"Login_bind_succeed.png", 60, 60, Disc(kPrimary, "object-select-symbolic", 32, kOnPrimary)});

    // Message box kinds.
    p.push_back({"MessageBox_Wnd_error.png", 32, 32, IconOnly("dialog-error-symbolic", 32, kDanger)});
    p.push_back({"MessageBox_Wnd_infor.png", 32, 32, IconOnly("dialog-information-symbolic", 32, kInfo)});
    p.push_back({"MessageBox_Wnd_question.png", 32, 32, IconOnly("dialog-question-symbolic", 32, kPrimary)});
    p.push_back({"MessageBox_Wnd_warning.png", 32, 32, IconOnly("dialog-warning-symbolic", 32, kWarning)});

    // Empty and failed states.
    p.push_back({"Class_ClassUI_Fq300.png", 200, 150, EmptyState("network-error-symbolic", kTextMuted)});
    p.push_back({"Class_ClassUI_Fq305.png", 200, 150, EmptyState("dialog-warning-symbolic", kWarning)});
    p.push_back({"No_Class_Data.png", 200, 150, EmptyState("folder-open-symbolic", kTextMuted)});
    p.push_back({"Class_Audit_Img_Nodata.png", 200, 150, EmptyState("folder-open-symbolic", kTextMuted)});
    p.push_back({"No_Internet_bg_min.png", 120, 90, EmptyState("network-offline-symbolic", kTextMuted)});

    // The downloads page: file kinds, the "more" button, the progress bar's fill.
    const struct {
        const char* kind;
        uint32_t fill;
        const char* letter;
    } kinds[] = {
        {"ppt", 0xFFE8612C, "P"}, {"excel", 0xFF1D8F4E, "X"}, {"image", 0xFF7E57C2, "I"},
        {"mp3", 0xFFEC407A, "M"}, {"pdf", 0xFFD32F2F, "A"},   {"psd", 0xFF1565C0, "S"},
        {"rar", 0xFF8D6E63, "Z"}, {"text", 0xFF757575, "T"},  {"video", 0xFF00ACC1, "V"},
        {"word", 0xFF2B579A, "W"}, {"default", 0xFFBDBDBD, ""},
    };
    for (const auto& kind : kinds)
        p.push_back({std::string("Default_Ex_") + kind.kind + ".png", 16, 20, FileKind(kind.fill, kind.letter)});
    p.push_back({"Default_Btn_More_nor.png", 35, 12, Dots(kTextMuted)});
    p.push_back({"Default_Btn_More_hot.png", 35, 12, Dots(kPrimary)});
    p.push_back({"Class_Down_Progress_fore.png", 10, 8, Filled(kPrimary, 0)});

    // The messages page: the pager's buttons (corner='2,2,2,2') and the message-kind icon.
    p.push_back({"Chart_menu_hot.png", 25, 25, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 2, kSurface, kPrimary); }});
    p.push_back({"Chart_menu_pos.png", 25, 25, [](cairo_t* cr, int w, int h) { RoundBox(cr, 0, 0, w, h, 2, kPrimary); }});
    p.push_back({"Class_NoteUI_Sys_Note.png", 26, 26, Disc(kPrimary, "mail-unread-symbolic", 14, kOnPrimary)});

    // Study calendar: lesson markers, today's cell, the day-lessons pop-up.
    p.push_back({"Class_DateUI_HasClass_Green_img.png", 4, 4, Disc(kPrimary, nullptr, 0, 0)});
    p.push_back({"Class_DateUI_HasClass_White_img.png", 4, 4, Disc(kSurface, nullptr, 0, 0)});
    p.push_back({"Class_DateUI_CurrDay_img.png", 50, 52, Filled(kPrimary, 6)});
    // The pop-up's frame: a shadow band 10 px wide round the white box, every pixel opaque (the
    // pop-up has no see-through corners: a transparent one would show black). The skin
    // stretches it by its 14 px corners.
    p.push_back({"Class_Date_Course_Wnd_bg.png", 40, 40, [](cairo_t* cr, int w, int h) {
                     const int band = 10;
                     RoundBox(cr, 0, 0, w, h, 0, kSurface);
                     for (int d = band; d >= 1; --d) {
                         const uint32_t grey = 0xF8u - static_cast<uint32_t>(band - d) * 4u;
                         const int in = band - d;
                         RoundBox(cr, in, in, w - 2 * in, h - 2 * in, 4 + d,
                                  0xFF000000u | grey << 16 | grey << 8 | grey);
                     }
                     RoundBox(cr, band, band, w - 2 * band, h - 2 * band, 4, kSurface, kBorder);
                 }});

    // Video-course page: the cover shown until a course's own arrives, the VIP and exclusive
    // badges.
    p.push_back({"Class_VideoUI_Default_img.png", 260, 140, [](cairo_t* cr, int w, int h) {
                     RoundBox(cr, 0, 0, w, h, 4, 0xFFE8ECF2);
                     Icon(cr, "video-x-generic-symbolic", (w - 48) / 2.0, (h - 48) / 2.0, 48, 0xFFAAB2BD);
                 }});
    p.push_back({"Class_VideoUI_List_Item_vip.png", 40, 20, Badge(kWarning, "VIP")});
    p.push_back({"Class_VideoUI_List_Item_zs.png", 40, 20, Badge(kInfo, "专属")});

    // The default avatars: the teacher's and the student's.
    p.push_back({"TecherHeaderIcon.png", 72, 72, Disc(kPrimaryTint, "avatar-default-symbolic", 44, kPrimary)});
    p.push_back({"Default_header_72x72.png", 72, 72, Disc(0xFFE6E8EB, "avatar-default-symbolic", 44, kTextMuted)});
    return p;
}

bool WritePicture(const std::string& folder, const Picture& picture) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    cairo_t* cr = cairo_create(surface);
    picture.draw(cr, picture.width, picture.height);
    cairo_destroy(cr);
    const std::string path = folder + "/" + picture.name;
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!written)
        std::fprintf(stderr, "oxla-skingen: could not write %s\n", path.c_str());
    return written;
}

}  // namespace skingen
