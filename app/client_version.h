// The start-up's version check: comparing version texts, reading the service's version reply
// and emptying the update folder. Plain functions over plain records; the request and the wait
// live in client_start.cpp. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

// What the version reply decided. `latest` chooses the sign-in window; otherwise the updater
// gets the installer's address and the local path it is saved to.
struct VersionDecision {
    bool latest = true;
    std::string updateAddress;  // the text after "#", blanks trimmed at both ends
    std::string updateTarget;   // UTF-8: the update folder + "/oxlaApp.exe"
};

// -1 when a is older than b, 0 when equal, 1 when newer; 3 when either is empty or is not four
// parts joined by ".". Parts made only of digits compare as numbers ("10" is newer than "9",
// "010" equals "10", whatever their length); a part holding anything else compares as a byte
// text (common prefix, then the shorter is smaller).
int CompareVersion(std::string_view a, std::string_view b);

// The reply of the version request (ok, the reply body) against the program's own version.
// The reply is "<server version>#<installer address>"; a failed request, an empty reply, a
// reply without "#" or a server version that is not newer keep `latest`. `updateFolder` is the
// program folder's "updatebox" folder (UTF-8, no trailing separator). Logs what it decided.
VersionDecision DecideVersion(bool ok, int responseCode, const std::string& reply,
                              const std::string& localVersion, const std::string& updateFolder);

// Deletes every file directly in `folder` whose name does not begin with "."; sub-folders stay.
// Nothing when the folder is missing. Returns the number of files deleted.
int ClearUpdateBox(const std::wstring& folder);
