// Reading words off a screenshot the way a person reads them, with an independent reader: the
// tesseract-ocr program with its simplified Chinese data. Test threads only; each call writes
// its scratch image files and runs the program once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// Clamps `rect` into `shot`; false when nothing of it is left.
inline bool ClampToShot(const XImageRgb& shot, ShotRect* rect) {
    rect->left = std::clamp(rect->left, 0, shot.width);
    rect->top = std::clamp(rect->top, 0, shot.height);
    rect->width = std::clamp(rect->width, 0, shot.width - rect->left);
    rect->height = std::clamp(rect->height, 0, shot.height - rect->top);
    return rect->width > 0 && rect->height > 0;
}

// The most common colour of `rect` (inside `shot`, not empty).
inline uint32_t CommonColour(const XImageRgb& shot, const ShotRect& rect) {
    std::map<uint32_t, int> counts;
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x)
            ++counts[shot.At(rect.left + x, rect.top + y) & 0xFFFFFF];
    }
    return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
               return a.second < b.second;
           })->first;
}

// Margin (in the written image's pixels) around the scaled rectangle of WriteInkImage.
constexpr int kInkMargin = 12;

// Writes `rect` of `shot` (clamped, not empty) to `scratch` as a grey PGM the reader reads
// best: dark ink on white whatever the colours (each pixel's distance from the rectangle's most
// common colour, so white words on a green button read as well as grey words on white), scaled
// up `scale` times bilinearly (blocky letters read worse), with kInkMargin of white around.
inline void WriteInkImage(const XImageRgb& shot, const ShotRect& rect, int scale,
                          const std::string& scratch) {
    const int backgroundLuminance = Luminance(CommonColour(shot, rect));
    const int width = rect.width * scale + 2 * kInkMargin;
    const int height = rect.height * scale + 2 * kInkMargin;
    std::string pixels(static_cast<size_t>(width) * height, static_cast<char>(255));
    // Each source pixel's ink worked out once, not once for each of the scaled pixels it feeds.
    std::vector<int> inks(static_cast<size_t>(rect.width) * rect.height);
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) {
            inks[static_cast<size_t>(y) * rect.width + x] = std::min(
                255, 2 * std::abs(Luminance(shot.At(rect.left + x, rect.top + y)) -
                                  backgroundLuminance));
        }
    }
    // Where each scaled column and row samples the source: its two neighbours (clamped to the
    // rectangle) and the weight of the second, worked out once for the whole image.
    struct Sample {
        int first = 0, second = 0;
        double weight = 0;
    };
    auto samples = [&](int count) {
        std::vector<Sample> out(static_cast<size_t>(count) * scale);
        for (int i = 0; i < count * scale; ++i) {
            const double at = (i + 0.5) / scale - 0.5;
            const int low = static_cast<int>(std::floor(at));
            out[i] = {std::clamp(low, 0, count - 1), std::clamp(low + 1, 0, count - 1), at - low};
        }
        return out;
    };
    const std::vector<Sample> columns = samples(rect.width), rows = samples(rect.height);
    for (int y = 0; y < rect.height * scale; ++y) {
        const Sample& row = rows[y];
        const int* top = &inks[static_cast<size_t>(row.first) * rect.width];
        const int* bottom = &inks[static_cast<size_t>(row.second) * rect.width];
        char* out = &pixels[static_cast<size_t>(y + kInkMargin) * width + kInkMargin];
        for (int x = 0; x < rect.width * scale; ++x) {
            const Sample& column = columns[x];
            const double fx = column.weight, fy = row.weight;
            const double value =
                (1 - fy) * ((1 - fx) * top[column.first] + fx * top[column.second]) +
                fy * ((1 - fx) * bottom[column.first] + fx * bottom[column.second]);
            out[x] = static_cast<char>(255 - static_cast<int>(value + 0.5));
        }
    }
    std::ofstream file(scratch, std::ios::binary);
    file << "P5\n" << width << " " << height << "\n255\n" << pixels;
}

// The cells of one row of tesseract's tab-separated output (a word row has 12: level 5 first,
// the word last).
inline std::vector<std::string> TsvCells(const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream split(row);
    for (std::string cell; std::getline(split, cell, '\t');)
        cells.push_back(cell);
    return cells;
}

// The reader's output for `arguments` (after the image path). One thread: the reader's own
// worker threads spin while they wait, which on a loaded machine makes a read of a second
// take minutes.
inline std::string RunTesseract(const std::string& image, const std::string& arguments) {
    std::string out;
    FILE* pipe = popen(("OMP_THREAD_LIMIT=1 tesseract '" + image + "' stdout " + arguments +
                        " 2>/dev/null").c_str(),
                       "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The words tesseract reads in `rect` of `shot`, as one line with every space removed (a
// button's "登  录" reads "登录"), from the ink image (WriteInkImage) scaled up three times, as
// the reader wants letters well above 20 pixels. `scratch` is the file the image goes to.
inline std::string ReadWords(const XImageRgb& shot, ShotRect rect, const std::string& scratch) {
    if (!ClampToShot(shot, &rect))
        return {};
    WriteInkImage(shot, rect, 3, scratch);
    std::string words = RunTesseract(scratch, "-l chi_sim --psm 7");
    words.erase(std::remove_if(words.begin(), words.end(),
                               [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; }),
                words.end());
    return words;
}

// The words of each rectangle of `rects` in `shot`, as ReadWords reads them one by one, from
// one run of the reader: it loads its language data once (most of a run's time) and reads each
// rectangle's image as a page of its own, with the same single-line mode. `scratch` names the
// files the images and their list go to ("<scratch>.<n>.pgm", "<scratch>.list").
inline std::vector<std::string> ReadWordsEach(const XImageRgb& shot,
                                              const std::vector<ShotRect>& rects,
                                              const std::string& scratch) {
    std::vector<std::string> words(rects.size());
    std::vector<size_t> pages;  // the rectangle each page of the run is
    std::string list;
    for (size_t i = 0; i < rects.size(); ++i) {
        ShotRect rect = rects[i];
        if (!ClampToShot(shot, &rect))
            continue;
        const std::string image = scratch + "." + std::to_string(i) + ".pgm";
        WriteInkImage(shot, rect, 3, image);
        list += image + "\n";
        pages.push_back(i);
    }
    if (pages.empty())
        return words;
    {
        std::ofstream file(scratch + ".list");
        file << list;
    }
    // The table's word rows (level 5) name their page (1 on); their texts joined are the page's
    // line, as the plain output gives it without its blanks.
    std::istringstream table(RunTesseract(scratch + ".list", "-l chi_sim --psm 7 tsv"));
    for (std::string row; std::getline(table, row);) {
        const std::vector<std::string> cells = TsvCells(row);
        if (cells.size() < 12 || cells[0] != "5")
            continue;
        const size_t page = static_cast<size_t>(std::atoi(cells[1].c_str()));
        if (page < 1 || page > pages.size())
            continue;
        std::string text = cells[11];
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](char c) { return c == ' ' || c == '\r' || c == '\f'; }),
                   text.end());
        words[pages[page - 1]] += text;
    }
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

// Faces in `rect` of `shot`: filled shapes the size of a button (kFaceWidth x kFaceHeight up to
// kFaceMaxWidth x kFaceMaxHeight) in a colour of their own, found as columns of unbroken colour
// differing from the rectangle's most common one, joined with the runs they touch in the
// neighbouring column. Glyph strokes are shorter; panels and bars larger.
constexpr int kFaceHeight = 16, kFaceWidth = 32, kFaceMaxHeight = 80, kFaceMaxWidth = 400;
inline std::vector<ShotRect> Faces(const XImageRgb& shot, ShotRect rect) {
    std::vector<ShotRect> done;
    if (!ClampToShot(shot, &rect))
        return done;
    const uint32_t background = CommonColour(shot, rect);
    auto differs = [&](int x, int y) {
        const uint32_t rgb = shot.At(x, y);
        int distance = 0;  // white words on a face differ from a near-white ground by ~20
        for (int shift : {0, 8, 16}) {
            distance += std::abs(static_cast<int>((rgb >> shift) & 0xFF) -
                                 static_cast<int>((background >> shift) & 0xFF));
        }
        return distance > 12;
    };
    struct Face {
        int left = 0, top = 0, right = 0, bottom = 0;
        std::vector<std::pair<int, int>> runs;  // its runs [top, bottom) in the last column
    };
    std::vector<Face> open;
    const int right = rect.left + rect.width, bottom = rect.top + rect.height;
    for (int x = rect.left; x <= right; ++x) {
        std::vector<Face> next;
        for (int y = rect.top; x < right && y < bottom;) {
            if (!differs(x, y)) {
                ++y;
                continue;
            }
            // A run bridges a gap of up to kFaceGap pixels (words on a face near the ground's
            // colour); the strokes of a glyph stay within its line.
            constexpr int kFaceGap = 3;
            int end = y + 1;
            for (int gap = 0; end + gap < bottom && gap <= kFaceGap;) {
                if (differs(x, end + gap)) {
                    end += gap + 1;
                    gap = 0;
                } else {
                    ++gap;
                }
            }
            if (end - y >= kFaceHeight) {
                Face face{x, y, x + 1, end, {{y, end}}};
                // Joins the faces this run touches, of the previous column and of this one.
                for (std::vector<Face>* faces : {&open, &next}) {
                    for (auto it = faces->begin(); it != faces->end();) {
                        const bool touches = std::any_of(
                            it->runs.begin(), it->runs.end(),
                            [&](const auto& run) { return run.first < end && run.second > y; });
                        if (!touches) {
                            ++it;
                            continue;
                        }
                        face.left = std::min(face.left, it->left);
                        face.top = std::min(face.top, it->top);
                        face.bottom = std::max(face.bottom, it->bottom);
                        if (faces == &next)
                            face.runs.insert(face.runs.end(), it->runs.begin(), it->runs.end());
                        it = faces->erase(it);
                    }
                }
                next.push_back(std::move(face));
            }
            y = end;
        }
        for (const Face& face : open) {
            const int width = face.right - face.left, height = face.bottom - face.top;
            if (width >= kFaceWidth && width <= kFaceMaxWidth && height <= kFaceMaxHeight)
                done.push_back({face.left, face.top, width, height});
        }
        open = std::move(next);
    }
    std::sort(done.begin(), done.end(), [](const ShotRect& a, const ShotRect& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return done;
}

// The faces (Faces) in `rect` of `shot` on which the reader sees `word`, each read on its own
// colour, top to bottom: white words on coloured buttons, which a read of the whole rectangle
// loses among the rest. One run of the reader for all the faces.
inline std::vector<ShotRect> FindOnFaces(const XImageRgb& shot, ShotRect rect,
                                         const std::string& word, const std::string& scratch) {
    std::vector<ShotRect> found;
    if (!ClampToShot(shot, &rect) || word.empty())
        return found;
    const std::vector<ShotRect> faces = Faces(shot, rect);
    const std::vector<std::string> reads = ReadWordsEach(shot, faces, scratch);
    for (size_t i = 0; i < faces.size(); ++i) {
        if (reads[i].find(word) != std::string::npos)
            found.push_back(faces[i]);
    }
    return found;
}

// Where the reader sees `word` (blanks ignored) in `rect` of `shot`: the box, in the shot's
// pixels, of each place it is read, top to bottom. The rectangle's lines are read first (words
// in ink on the common ground); then, when the word is not among them, each face (Faces) is read
// on its own colour, as white words on a coloured button are lost among the rest. `scratch` is
// the file the images go to; `read`, when given, receives the lines read (for a failure's text).
// `pageMode`: the reader's page segmentation for the rectangle (its --psm; 3 finds the blocks
// itself, 6 reads a strip of a few words as one block, where 3 may drop all but the first).
inline std::vector<ShotRect> FindWords(const XImageRgb& shot, ShotRect rect,
                                       const std::string& word, const std::string& scratch,
                                       std::string* read = nullptr, int pageMode = 3) {
    std::vector<ShotRect> found;
    if (!ClampToShot(shot, &rect) || word.empty())
        return found;
    constexpr int kScale = 2;
    WriteInkImage(shot, rect, kScale, scratch);
    // Word rows of the reader's table: level 5; block, paragraph and line name the line.
    struct Line {
        std::string text;
        std::vector<std::pair<size_t, ShotRect>> words;  // where each word ends in text
    };
    std::map<std::string, Line> lines;
    std::istringstream table(RunTesseract(scratch, "-l chi_sim --psm " + std::to_string(pageMode) + " tsv"));
    for (std::string row; std::getline(table, row);) {
        const std::vector<std::string> cells = TsvCells(row);
        if (cells.size() < 12 || cells[0] != "5")
            continue;
        std::string text = cells[11];
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [](char c) { return c == ' ' || c == '\r'; }),
                   text.end());
        if (text.empty())
            continue;
        const auto at = [&](size_t i) { return std::atoi(cells[i].c_str()); };
        const ShotRect box{rect.left + (at(6) - kInkMargin) / kScale,
                           rect.top + (at(7) - kInkMargin) / kScale, (at(8) + kScale - 1) / kScale,
                           (at(9) + kScale - 1) / kScale};
        Line& line = lines[cells[2] + "." + cells[3] + "." + cells[4]];
        line.text += text;
        line.words.emplace_back(line.text.size(), box);
    }
    for (const auto& [key, line] : lines) {
        if (read != nullptr)
            *read += line.text + "\n";
        for (size_t at = line.text.find(word); at != std::string::npos;
             at = line.text.find(word, at + 1)) {
            int left = shot.width, top = shot.height, right = 0, bottom = 0;
            size_t begin = 0;
            for (const auto& [end, box] : line.words) {
                if (end > at && begin < at + word.size()) {
                    left = std::min(left, box.left);
                    top = std::min(top, box.top);
                    right = std::max(right, box.left + box.width);
                    bottom = std::max(bottom, box.top + box.height);
                }
                begin = end;
            }
            if (right > left && bottom > top)
                found.push_back({left, top, right - left, bottom - top});
        }
    }
    if (found.empty())
        found = FindOnFaces(shot, rect, word, scratch);
    std::sort(found.begin(), found.end(), [](const ShotRect& a, const ShotRect& b) {
        return a.top != b.top ? a.top < b.top : a.left < b.left;
    });
    return found;
}

}  // namespace oxla_testing
