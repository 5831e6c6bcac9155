// Where the player shows the web player page: an interface with three implementations, a
// recording fake that writes each address to a file (tests), a configured browser command, and
// the desktop's opener (xdg-open). Navigate is called on the player's main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace player {

class IPageView {
public:
    virtual ~IPageView() = default;
    // Shows `url`. False when the view could not be asked to.
    virtual bool Navigate(const std::string& url) = 0;
};

// Appends each address as one line to a file.
std::unique_ptr<IPageView> MakeRecordingPageView(const std::string& file);
// Runs `argv` with the address as its last argument (no shell), one process per navigation;
// the process before it is ended first.
std::unique_ptr<IPageView> MakeCommandPageView(std::vector<std::string> argv);
// "xdg-open <address>".
std::unique_ptr<IPageView> MakeDesktopPageView();

// The page view that the setting names: "record:<file>", "command:<program> <args...>" (split
// at blanks), anything else the desktop's opener.
std::unique_ptr<IPageView> MakePageViewFromSetting(const std::string& setting);

}  // namespace player
