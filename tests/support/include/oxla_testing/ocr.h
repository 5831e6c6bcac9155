// Reading words off a screenshot the way a person reads them, with an independent reader: the
// tesseract-ocr program with its simplified Chinese data. Test threads only; each call writes
// one scratch image file and runs the program once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "oxla_testing/xvfb.h"

namespace oxla_testing {

// True when tesseract and its simplified Chinese data are installed.
inline bool OcrInstalled() {
    return std::system("tesseract --list-langs 2>/dev/null | grep -qx chi_sim") == 0;
}

// A rectangle of a screenshot, in its pixels.
struct ShotRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The luminance of a 0x00RRGGBB pixel, 0..255.
inline int Luminance(uint32_t rgb) {
    return static_cast<int>((299 * ((rgb >> 16) & 0xFF) + 587 * ((rgb >> 8) & 0xFF) +
                             114 * (rgb & 0xFF)) / 1000);
}

// The words tesseract reads in `rect` of `shot`, as one line with every space removed (a
// button's "登  录" reads "登录"). The rectangle is first made dark ink on white whatever its
// colours (each pixel's distance from the rectangle's most common colour, so white words on a
// green button read as well as grey words on white) and scaled up three times, as the reader
// wants letters well above 20 pixels. `scratch` is the file the image goes to.
inline std::string ReadWords(const XImageRgb& shot, ShotRect rect, const std::string& scratch) {
    rect.left = std::clamp(rect.left, 0, shot.width);
    rect.top = std::clamp(rect.top, 0, shot.height);
    rect.width = std::clamp(rect.width, 0, shot.width - rect.left);
    rect.height = std::clamp(rect.height, 0, shot.height - rect.top);
    if (rect.width == 0 || rect.height == 0)
        return {};
    std::map<uint32_t, int> counts;
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x)
            ++counts[shot.At(rect.left + x, rect.top + y) & 0xFFFFFF];
    }
    const uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const int backgroundLuminance = Luminance(background);
    constexpr int kScale = 3, kMargin = 12;
    const int width = rect.width * kScale + 2 * kMargin;
    const int height = rect.height * kScale + 2 * kMargin;
    std::string pixels(static_cast<size_t>(width) * height, static_cast<char>(255));
    // Ink of a source pixel, then scaled up bilinearly (blocky letters read worse).
    auto ink = [&](int x, int y) {
        x = std::clamp(x, 0, rect.width - 1);
        y = std::clamp(y, 0, rect.height - 1);
        const uint32_t rgb = shot.At(rect.left + x, rect.top + y);
        return std::min(255, 2 * std::abs(Luminance(rgb) - backgroundLuminance));
    };
    for (int y = 0; y < rect.height * kScale; ++y) {
        for (int x = 0; x < rect.width * kScale; ++x) {
            const double sx = (x + 0.5) / kScale - 0.5, sy = (y + 0.5) / kScale - 0.5;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            const double value = (1 - fy) * ((1 - fx) * ink(x0, y0) + fx * ink(x0 + 1, y0)) +
                                 fy * ((1 - fx) * ink(x0, y0 + 1) + fx * ink(x0 + 1, y0 + 1));
            pixels[static_cast<size_t>(y + kMargin) * width + x + kMargin] =
                static_cast<char>(255 - static_cast<int>(value + 0.5));
        }
    }
    {
        std::ofstream file(scratch, std::ios::binary);
        file << "P5\n" << width << " " << height << "\n255\n" << pixels;
    }
    std::string words;
    // One thread: the reader's parallel threads spin against a busy machine's other work and
    // take ten times as long on such small pictures.
    FILE* pipe = popen(
        ("OMP_THREAD_LIMIT=1 tesseract '" + scratch + "' stdout -l chi_sim --psm 7 2>/dev/null")
            .c_str(),
        "r");
    if (pipe == nullptr)
        return {};
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        words.append(buffer, n);
    pclose(pipe);
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; }),
                words.end());
    return words;
}

// How many pixels of `rect` differ clearly (by more than 48 in luminance) from its most common
// colour: a glyph or a word has some, a blank or one-colour face none.
inline int InkPixels(const XImageRgb& shot, const ShotRect& rect) {
    std::map<uint32_t, int> counts;
    for (int y = rect.top; y < rect.top + rect.height && y < shot.height; ++y) {
        for (int x = rect.left; x < rect.left + rect.width && x < shot.width; ++x)
            ++counts[shot.At(x, y) & 0xFFFFFF];
    }
    if (counts.empty())
        return 0;
    const uint32_t background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    int ink = 0;
    for (const auto& [rgb, count] : counts) {
        if (std::abs(Luminance(rgb) - Luminance(background)) > 48)
            ink += count;
    }
    return ink;
}

}  // namespace oxla_testing
