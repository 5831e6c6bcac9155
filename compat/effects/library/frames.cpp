#include "frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/ui_effect.h"

namespace oxla_effects {

void DrawFrame(const uint8_t* source, uint8_t* target, int width, int height, int kind,
               double progress, bool opening) {
    progress = std::clamp(progress, 0.0, 1.0);
    const double shown = opening ? progress : 1.0 - progress;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (kind == kUiEffectSlideLeft) {
        // The picture's right part enters first at the left edge; what is not yet in is
        // transparent.
        const int offset = static_cast<int>(std::lround((1.0 - shown) * width));
        const int visible = width - offset;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = target + rowBytes * y;
            const uint8_t* from = source + rowBytes * y;
            std::memset(row, 0, rowBytes);
            if (visible > 0)
                std::memcpy(row, from + static_cast<size_t>(offset) * 4,
                            static_cast<size_t>(visible) * 4);
        }
        return;
    }
    // Fade: premultiplied pixels scale as a whole, colour and alpha alike.
    const unsigned alpha = static_cast<unsigned>(std::lround(shown * 255));
    const size_t bytes = rowBytes * height;
    for (size_t i = 0; i < bytes; ++i)
        target[i] = static_cast<uint8_t>((source[i] * alpha + 127) / 255);
}

}  // namespace oxla_effects
