// oxla-skingen: writes the client skin's pictures, animations, tones and icons into a folder.
// The pictures are drawn with Cairo and Pango from one palette and one type scale, with icons of
// the installed Adwaita theme (pictures.cpp, draw.h); the same fonts and theme give the same
// bytes on every run. The outputs are committed under skin/ and the build never runs this
// program. Pictures and animations go to <folder>/ui, tones to <folder>/sounds, icons to
// <folder>/icons, and the icon theme's licence to <folder>/ICONS-COPYRIGHT.
//   oxla-skingen <skin folder>
#include "draw.h"
#include "pictures.h"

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

// A looping animation: a dot going round a ring, `frames` frames of `delayCs` hundredths. The
// background (colour 0) is transparent and each frame is cleared before the next, so that the
// ring sits on whatever the control stands on.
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
        out += '\x09';  // disposal 2 (back to the background), transparent colour given
        Le16(out, static_cast<unsigned>(delayCs));
        out += '\0';  // the transparent colour: 0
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

// The icons are the theme's work: its copyright file goes beside the pictures drawn from it.
bool CopyLicence(const std::string& path) {
    std::ifstream in("/usr/share/doc/adwaita-icon-theme/copyright", std::ios::binary);
    std::ofstream out(path, std::ios::binary);
    out << "The icons in the pictures of ui/ are drawn from the Adwaita icon theme\n"
           "(Debian package adwaita-icon-theme, " << skingen::kIconFolder << "),\n"
           "under the terms below.\n\n"
        << in.rdbuf();
    return static_cast<bool>(in) && static_cast<bool>(out);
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
    for (const skingen::Picture& picture : skingen::ClientPictures())
        ok = skingen::WritePicture(ui, picture) && ok;
    ok = CopyLicence(folder + "/ICONS-COPYRIGHT") && ok;
    ok = WriteGif(ui + "/Login_loging.gif", 90, 12, 8, Hex(skingen::color::kPrimary)) && ok;
    ok = WriteGif(ui + "/Login_loging2.gif", 90, 12, 8, Hex(skingen::color::kInfo)) && ok;
    ok = WriteGif(ui + "/Class_Gif_Url_Loading.gif", 40, 8, 10, Hex(skingen::color::kTextMuted)) && ok;
    ok = WriteTone(sounds + "/wave_117.wav", 330.0, 400) && ok;
    ok = WriteTone(sounds + "/wave_118.wav", 660.0, 250) && ok;
    ok = WriteIcon(icons + "/icon_104.ico", Hex(skingen::color::kPrimary)) && ok;
    ok = WriteIcon(icons + "/icon_105.ico", Hex(skingen::color::kTextMuted)) && ok;
    if (!ok) {
        std::fprintf(stderr, "oxla-skingen: could not write every file into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
