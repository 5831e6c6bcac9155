// Internal to the effects library: one frame of an effect, drawn from the picture as it was
// appended into the caller's pixels. Plain function; any thread.
#pragma once

#include <cstdint>

namespace oxla_effects {

// progress runs from 0 (first frame) to 1 (last); with `opening` the picture appears, else it
// goes. Pixels are premultiplied BGRA, width * 4 bytes a row; source and target do not overlap.
void DrawFrame(const uint8_t* source, uint8_t* target, int width, int height, int kind,
               double progress, bool opening);

}  // namespace oxla_effects
