#include "openwhenshown.h"

#include <utility>

namespace player {

COpenWhenShown::COpenWhenShown(Opener open) : m_open(std::move(open)) {}

void COpenWhenShown::Open(const std::string& path) {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_shown || path.empty()) {
        m_open(path);
        return;
    }
    m_kept = path;
}

void COpenWhenShown::Shown() {
    if (!OnOwnerThread() || m_shown) {
        return;
    }
    m_shown = true;
    if (!m_kept.empty()) {
        m_open(std::exchange(m_kept, std::string()));
    }
}

}  // namespace player
