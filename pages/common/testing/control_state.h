// Test-only, shared by the pages' tests: the last state a recording page host keeps of one
// control, from the ControlChange records the page logic applies.
#pragma once

#include <cstdint>
#include <string>

namespace myclass_test {

struct ControlState {
    bool visible = false;
    bool enabled = true;
    std::string text;
    std::string userData;
    int64_t tag = 0;
    int64_t page = -1;
    bool animating = false;
    bool selected = false;
};

}  // namespace myclass_test
