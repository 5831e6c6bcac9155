// Where the player shows the web player page: an interface with three implementations, a
// recording fake that writes each address to a file (tests), a configured browser command, and
// the desktop's opener (xdg-open). Navigate is called on the player's main thread.
//
// The page's address carries the local server's secret, and a program's arguments are open to
// every user of the machine (ps, /proc): the two programs get the address of a forwarding page
// instead, a file only this user can read in the player's private runtime folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pathsearch/file_address.h"

namespace player {

class IPageView {
public:
    virtual ~IPageView() = default;
    // Shows `url`. False when the view could not be asked to.
    virtual bool Navigate(const std::string& url) = 0;
};

// The "file://" address of a path, and percent-encoding: shared with the client.
using pathsearch::FileAddress;
using pathsearch::PercentEncode;
// The forwarding page for `url`: it sends its reader on to `url` at once.
std::string ForwardingPage(const std::string& url);

// Appends each address as one line to a file: one made new, or a private file of the user's own,
// never one behind a link (pathsearch::OpenPrivateFileToAppend); any other is refused, said once
// on standard error, and the navigations fail.
std::unique_ptr<IPageView> MakeRecordingPageView(const std::string& file);
// Runs `argv` with the address of a forwarding page in `privateDir` as its last argument (no
// shell), one process per navigation; the process before it is ended first and gone before the
// next starts (SIGTERM, SIGKILL when it lingers past a second): a browser keeps one instance
// per profile.
std::unique_ptr<IPageView> MakeCommandPageView(std::vector<std::string> argv,
                                               const std::string& privateDir);
// "xdg-open <forwarding page>"; the opener and what it starts in the foreground are never
// waited for.
std::unique_ptr<IPageView> MakeDesktopPageView(const std::string& privateDir);

// The page view that the setting names: "record:<file>", "command:<program> <args...>" (split
// at blanks), anything else the desktop's opener.
std::unique_ptr<IPageView> MakePageViewFromSetting(const std::string& setting,
                                                   const std::string& privateDir);

}  // namespace player
