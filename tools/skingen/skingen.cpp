// oxla-skingen: writes the client skin's pictures, animations, tones and icons into a folder.
// Everything is drawn from flat colours (no text), so the outputs are small and the same on
// every run; they are committed under skin/ and the build never runs this program. Pictures and
// animations go to <folder>/ui, tones to <folder>/sounds, icons to <folder>/icons.
//   oxla-skingen <skin folder>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgba {
    uint8_t r, g, b, a;
};

constexpr Rgba Hex(uint32_t argb) {
    return Rgba{static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 24)};
}

// A picture for a stretched image string: a flat fill and a 1-pixel border, with the fixed
// left band of its corner= value in its own shade so that a wrong corner shows.
struct Picture {
    const char* name;
    int width;
    int height;
    uint32_t fill;
    uint32_t border;   // 0: none
    int leftBand;      // width of the corner's left part drawn in `band`; 0: none
    uint32_t band;
};

// Sizes fit their corner= values: for corner='l,t,r,b' a picture is wider than l + r and
// taller than t + b.
const Picture kPictures[] = {
    {"Login_edit_nor.png", 80, 36, 0xFFFFFFFF, 0xFFCCCCCC, 36, 0xFFF2F2F2},
    {"Login_edit_hot.png", 80, 36, 0xFFFFFFFF, 0xFF35D48F, 36, 0xFFE8FAF1},
    {"Login_com_user_nor.png", 80, 36, 0xFFFFFFFF, 0xFFCCCCCC, 36, 0xFFF2F2F2},
    {"Login_com_user_hot.png", 80, 36, 0xFFFFFFFF, 0xFF35D48F, 36, 0xFFE8FAF1},
    {"Login_edit_x_nor.png", 80, 36, 0xFFFFFFFF, 0xFFCCCCCC, 36, 0xFFF2F2F2},
    {"Login_edit_x_hot.png", 80, 36, 0xFFFFFFFF, 0xFF35D48F, 36, 0xFFE8FAF1},
    {"Login_Users_Item_nor.png", 16, 16, 0xFFFFFFFF, 0, 0, 0},
    {"Login_Users_Item_hot.png", 16, 16, 0xFF35D48F, 0, 0, 0},
    {"Login_user_close_nor.png", 30, 30, 0x00000000, 0xFF999999, 0, 0},
    {"Login_user_close_hot.png", 30, 30, 0x00000000, 0xFFFF5555, 0, 0},
    {"Login_btn_nor.png", 40, 40, 0xFF35D48F, 0, 0, 0},
    {"Login_btn_hot.png", 40, 40, 0xFF2EC27F, 0, 0, 0},
    {"Login_btn_dis.png", 40, 40, 0xFFB8EBD3, 0, 0, 0},
    {"Login_close_nor.png", 30, 30, 0x00000000, 0, 0, 0},
    {"Login_close_hot.png", 30, 30, 0xFFE81123, 0, 0, 0},
    {"Login_logo.png", 120, 40, 0xFF35D48F, 0, 0, 0},
    {"Login_check_nor.png", 14, 14, 0xFFFFFFFF, 0xFFBBBBBB, 0, 0},
    {"Login_check_sel.png", 14, 14, 0xFF35D48F, 0xFF35D48F, 0, 0},
    {"Login_opt_line.png", 100, 3, 0xFF35D48F, 0, 0, 0},
    {"QRCodeMask.png", 160, 160, 0xE6FFFFFF, 0, 0, 0},
    {"Login_bind_succeed.png", 60, 60, 0xFF35D48F, 0, 0, 0},
    {"MessageBox_Wnd_error.png", 32, 32, 0xFFE81123, 0, 0, 0},
    {"MessageBox_Wnd_infor.png", 32, 32, 0xFF0091FF, 0, 0, 0},
    {"MessageBox_Wnd_question.png", 32, 32, 0xFF35D48F, 0, 0, 0},
    {"MessageBox_Wnd_warning.png", 32, 32, 0xFFFFB900, 0, 0, 0},
    // My-classes page: state pictures, row marks, finished-download buttons.
    {"Class_ClassUI_Fq300.png", 200, 150, 0xFFE8F7F0, 0xFF35D48F, 0, 0},
    {"Class_ClassUI_Fq305.png", 200, 150, 0xFFFFF4E0, 0xFFFFB900, 0, 0},
    {"No_Class_Data.png", 200, 150, 0xFFF2F2F2, 0xFFCCCCCC, 0, 0},
    {"Class_Course_Lock.png", 16, 16, 0xFF999999, 0, 0, 0},
    {"Class_Course_Live.png", 30, 16, 0xFFE81123, 0, 0, 0},
    {"Class_Course_PPT_Complate_nor.png", 24, 24, 0xFF35D48F, 0, 0, 0},
    {"Class_Course_PPT_Complate_hot.png", 24, 24, 0xFF2EC27F, 0, 0, 0},
    {"Class_Course_PPT_Complate_puh.png", 24, 24, 0xFF27A86E, 0, 0, 0},
    {"Class_Course_Down_Complate_nor.png", 24, 24, 0xFF0091FF, 0, 0, 0},
    {"Class_Course_Down_Complate_hot.png", 24, 24, 0xFF0080E0, 0, 0, 0},
    {"Class_Course_Down_Complate_puh.png", 24, 24, 0xFF0070C4, 0, 0, 0},
    // The downloads page: file-type icons, the "more" button, the progress bar's fill.
    {"Default_Ex_ppt.png", 16, 20, 0xFFE8612C, 0, 0, 0},
    {"Default_Ex_excel.png", 16, 20, 0xFF1D8F4E, 0, 0, 0},
    {"Default_Ex_image.png", 16, 20, 0xFF7E57C2, 0, 0, 0},
    {"Default_Ex_mp3.png", 16, 20, 0xFFEC407A, 0, 0, 0},
    {"Default_Ex_pdf.png", 16, 20, 0xFFD32F2F, 0, 0, 0},
    {"Default_Ex_psd.png", 16, 20, 0xFF1565C0, 0, 0, 0},
    {"Default_Ex_rar.png", 16, 20, 0xFF8D6E63, 0, 0, 0},
    {"Default_Ex_text.png", 16, 20, 0xFF9E9E9E, 0, 0, 0},
    {"Default_Ex_video.png", 16, 20, 0xFF00ACC1, 0, 0, 0},
    {"Default_Ex_word.png", 16, 20, 0xFF2B579A, 0, 0, 0},
    {"Default_Ex_default.png", 16, 20, 0xFFBDBDBD, 0, 0, 0},
    {"Default_Btn_More_nor.png", 35, 12, 0xFFCCCCCC, 0, 0, 0},
    {"Default_Btn_More_hot.png", 35, 12, 0xFF35D48F, 0, 0, 0},
    {"Class_Down_Progress_fore.png", 10, 8, 0xFF35D48F, 0, 0, 0},
    // The messages page: the pager's buttons (corner='2,2,2,2') and the message-kind icon.
    {"Chart_menu_hot.png", 25, 25, 0xFFFFFFFF, 0xFFDCDCDC, 0, 0},
    {"Chart_menu_pos.png", 25, 25, 0xFF35D48F, 0xFF2EC27F, 0, 0},
    {"Class_NoteUI_Sys_Note.png", 26, 26, 0xFF35D48F, 0, 0, 0},
    // Study calendar: lesson markers, today's cell, the day-lessons pop-up.
    {"Class_DateUI_HasClass_Green_img.png", 4, 4, 0xFF35D48F, 0, 0, 0},
    {"Class_DateUI_HasClass_White_img.png", 4, 4, 0xFFFFFFFF, 0, 0, 0},
    {"Class_DateUI_CurrDay_img.png", 50, 52, 0xFF35D48F, 0, 0, 0},
    {"Class_Date_Course_Wnd_bg.png", 40, 40, 0xFFFFFFFF, 0xFFCCCCCC, 0, 0},
    {"No_Internet_bg_min.png", 120, 90, 0xFFF2F2F2, 0xFFCCCCCC, 0, 0},
    // Video-course page: the cover shown until a course's own arrives, the VIP and exclusive badges.
    {"Class_VideoUI_Default_img.png", 260, 140, 0xFFE8ECF2, 0xFFCCCCCC, 0, 0},
    {"Class_VideoUI_List_Item_vip.png", 40, 20, 0xFFFFB900, 0, 0, 0},
    {"Class_VideoUI_List_Item_zs.png", 40, 20, 0xFF0091FF, 0, 0, 0},
    // Audit windows: the "no data" picture; the default teacher and user avatars.
    {"Class_Audit_Img_Nodata.png", 200, 150, 0xFFF2F2F2, 0xFFCCCCCC, 0, 0},
    {"TecherHeaderIcon.png", 72, 72, 0xFF8FD9B6, 0, 0, 0},
    {"Default_header_72x72.png", 72, 72, 0xFFBDBDBD, 0, 0, 0},
};

bool WritePicture(const std::string& folder, const Picture& p) {
    std::vector<Rgba> pixels(static_cast<size_t>(p.width * p.height), Hex(p.fill));
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            Rgba& px = pixels[static_cast<size_t>(y * p.width + x)];
            if (x < p.leftBand)
                px = Hex(p.band);
            const bool edge = x == 0 || y == 0 || x == p.width - 1 || y == p.height - 1;
            if (edge && p.border != 0)
                px = Hex(p.border);
        }
    }
    const std::string path = folder + "/" + p.name;
    return stbi_write_png(path.c_str(), p.width, p.height, 4, pixels.data(), p.width * 4) != 0;
}

void Le16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void Le32(std::string& out, uint32_t value) {
    Le16(out, value & 0xFFFF);
    Le16(out, value >> 16);
}

// LZW data of a 4-colour frame with code size 2: a clear code before every two pixels keeps
// every code 3 bits wide, which any decoder reads.
std::string LzwFrame(const std::vector<uint8_t>& indexes) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    auto emit = [&](unsigned code) {
        bits |= code << count;
        count += 3;
        while (count >= 8) {
            bytes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    };
    const unsigned clear = 4, end = 5;
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (i % 2 == 0)
            emit(clear);
        emit(indexes[i]);
    }
    emit(end);
    if (count > 0)
        bytes += static_cast<char>(bits & 0xFF);
    std::string blocks;
    blocks += static_cast<char>(2);  // minimum code size
    for (size_t pos = 0; pos < bytes.size(); pos += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - pos);
        blocks += static_cast<char>(n);
        blocks += bytes.substr(pos, n);
    }
    blocks += '\0';
    return blocks;
}

// A looping animation: a dot going round a ring, `frames` frames of `delayCs` hundredths.
bool WriteGif(const std::string& path, int size, int frames, int delayCs, Rgba dot) {
    std::string out = "GIF89a";
    Le16(out, static_cast<unsigned>(size));
    Le16(out, static_cast<unsigned>(size));
    out += static_cast<char>(0xF1);  // global table of 4 colours
    out += '\0';
    out += '\0';
    const Rgba table[4] = {{255, 255, 255, 255}, {220, 220, 220, 255}, dot, {0, 0, 0, 255}};
    for (const Rgba& c : table) {
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    out += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
    Le16(out, 0);  // loop for ever
    out += '\0';
    const double centre = size / 2.0, radius = size * 0.35, dotRadius = size * 0.1;
    for (int f = 0; f < frames; ++f) {
        out += "\x21\xF9\x04";
        out += '\0';
        Le16(out, static_cast<unsigned>(delayCs));
        out += '\0';
        out += '\0';
        out += ',';
        Le16(out, 0);
        Le16(out, 0);
        Le16(out, static_cast<unsigned>(size));
        Le16(out, static_cast<unsigned>(size));
        out += '\0';
        const double angle = 2 * M_PI * f / frames;
        const double dx = centre + radius * std::cos(angle), dy = centre + radius * std::sin(angle);
        std::vector<uint8_t> indexes(static_cast<size_t>(size * size), 0);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const double ring = std::hypot(x - centre, y - centre);
                uint8_t& px = indexes[static_cast<size_t>(y * size + x)];
                if (std::abs(ring - radius) < 2)
                    px = 1;
                if (std::hypot(x - dx, y - dy) < dotRadius)
                    px = 2;
            }
        }
        out += LzwFrame(indexes);
    }
    out += ';';
    std::ofstream file(path, std::ios::binary);
    file << out;
    return static_cast<bool>(file);
}

// A short PCM tone: 16-bit mono at 16 kHz, faded in and out.
bool WriteTone(const std::string& path, double hz, int ms) {
    const int rate = 16000;
    const int samples = rate * ms / 1000;
    std::string data;
    for (int i = 0; i < samples; ++i) {
        const double fade = std::min({1.0, i / 400.0, (samples - i) / 400.0});
        const auto value = static_cast<int16_t>(8000 * fade * std::sin(2 * M_PI * hz * i / rate));
        Le16(data, static_cast<uint16_t>(value));
    }
    std::string out = "RIFF";
    Le32(out, static_cast<uint32_t>(36 + data.size()));
    out += "WAVEfmt ";
    Le32(out, 16);
    Le16(out, 1);
    Le16(out, 1);
    Le32(out, rate);
    Le32(out, rate * 2);
    Le16(out, 2);
    Le16(out, 16);
    out += "data";
    Le32(out, static_cast<uint32_t>(data.size()));
    out += data;
    std::ofstream file(path, std::ios::binary);
    file << out;
    return static_cast<bool>(file);
}

// An icon file with 32 x 32 and 16 x 16 images (32-bit BMP payloads with their masks): a disc
// of `colour` on transparency.
bool WriteIcon(const std::string& path, Rgba colour) {
    std::vector<std::string> images;
    for (int size : {32, 16}) {
        std::string bmp;
        Le32(bmp, 40);
        Le32(bmp, static_cast<uint32_t>(size));
        Le32(bmp, static_cast<uint32_t>(size * 2));  // colour and mask
        Le16(bmp, 1);
        Le16(bmp, 32);
        Le32(bmp, 0);
        const int maskRow = ((size + 31) / 32) * 4;
        Le32(bmp, static_cast<uint32_t>(size * size * 4 + maskRow * size));
        for (int i = 0; i < 4; ++i)
            Le32(bmp, 0);
        for (int y = size - 1; y >= 0; --y) {
            for (int x = 0; x < size; ++x) {
                const bool inside = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0) <
                                    size / 2.0 - 1;
                bmp += static_cast<char>(inside ? colour.b : 0);
                bmp += static_cast<char>(inside ? colour.g : 0);
                bmp += static_cast<char>(inside ? colour.r : 0);
                bmp += static_cast<char>(inside ? 255 : 0);
            }
        }
        bmp += std::string(static_cast<size_t>(maskRow * size), '\0');
        images.push_back(bmp);
    }
    std::string out;
    Le16(out, 0);
    Le16(out, 1);
    Le16(out, static_cast<unsigned>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    const int sizes[] = {32, 16};
    for (size_t i = 0; i < images.size(); ++i) {
        out += static_cast<char>(sizes[i]);
        out += static_cast<char>(sizes[i]);
        out += '\0';
        out += '\0';
        Le16(out, 1);
        Le16(out, 32);
        Le32(out, static_cast<uint32_t>(images[i].size()));
        Le32(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::string& image : images)
        out += image;
    std::ofstream file(path, std::ios::binary);
    file << out;
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: oxla-skingen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string ui = folder + "/ui", sounds = folder + "/sounds", icons = folder + "/icons";
    bool ok = true;
    for (const Picture& picture : kPictures)
        ok = WritePicture(ui, picture) && ok;
    ok = WriteGif(ui + "/Login_loging.gif", 90, 12, 8, Hex(0xFF35D48F)) && ok;
    ok = WriteGif(ui + "/Login_loging2.gif", 90, 12, 8, Hex(0xFF0091FF)) && ok;
    ok = WriteGif(ui + "/Class_Gif_Url_Loading.gif", 40, 8, 10, Hex(0xFF999999)) && ok;
    ok = WriteTone(sounds + "/wave_117.wav", 330.0, 400) && ok;
    ok = WriteTone(sounds + "/wave_118.wav", 660.0, 250) && ok;
    ok = WriteIcon(icons + "/icon_104.ico", Hex(0xFF35D48F)) && ok;
    ok = WriteIcon(icons + "/icon_105.ico", Hex(0xFF9E9E9E)) && ok;
    if (!ok) {
        std::fprintf(stderr, "oxla-skingen: could not write every file into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
