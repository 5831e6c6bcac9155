// The wide text a control shows for the UTF-8 text of the pages' records: the one short name the
// page windows fill their controls with. Any thread; pure, owns nothing.
#pragma once

#include <string>

#include "app/base_util.h"

namespace page_text {

inline std::wstring W(const std::string& text) {
    return UTF8ToUTF16(text);
}

}  // namespace page_text
