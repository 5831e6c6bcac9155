// Internal to compat/display: the folder picker the display host installs while it runs
// (folder_chooser.cpp). Pick runs on the thread that owns the request's owner window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "win32/folder_picker.h"

namespace display::internal {

class GtkFolderChooser : public win32::FolderPicker {
public:
    // `xwindowOf` gives the X window mirroring a kit window (0 for none).
    explicit GtkFolderChooser(std::function<uint32_t(HWND)> xwindowOf)
        : m_xwindowOf(std::move(xwindowOf)) {}
    // GTK 3's folder dialog; nothing when it is cancelled or GTK cannot be used (reported).
    std::optional<std::wstring> Pick(const win32::FolderPickRequest& request) override;

private:
    std::function<uint32_t(HWND)> m_xwindowOf;
};

}  // namespace display::internal
