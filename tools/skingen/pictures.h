// The table of the client's pictures (pictures.cpp) and the writer that draws one into a PNG
// file. Single-threaded tool code.
#pragma once

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

namespace skingen {

struct Picture {
    std::string name;  // the file name the skins use
    int width;         // pixels
    int height;
    std::function<void(cairo_t*, int width, int height)> draw;
};

// Every picture of the client's skin, in a fixed order.
std::vector<Picture> ClientPictures();

// Draws `picture` and writes it as <folder>/<name>; false (with a message) when it cannot.
bool WritePicture(const std::string& folder, const Picture& picture);

}  // namespace skingen
