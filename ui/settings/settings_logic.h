// The settings window's records and steps as plain functions: reading the signed-in user's
// settings, storing each change where it lives (the database's "system_set" row, the desktop
// session's autostart entry, the registry's download-folder value) and the text a chosen folder
// is stored as. UI thread (the registry and download-folder steps are the UI thread's); they
// borrow the process-wide database, registry and user managers.
#pragma once

#include <string>

namespace oxla_settings {

// What the window shows.
struct SystemSettings {
    bool winStart = true;    // start with the desktop session: its autostart entry exists
    bool winHide = true;     // closing the panel hides it instead of quitting
    bool soundStart = true;  // alert sounds on
    std::string downloadFolder;  // UTF-8, ending in "/"
};

// The stored settings; the download folder is made sure of first (the installed source's
// current, download_folder.h: registry and database kept in step; "" when none can be written).
SystemSettings LoadSystemSettings();

// Each stores one change at once; failures are logged by the layers below.
void StoreWinStart(bool on);  // the database, then the autostart entry (added or removed)
void StoreWinHide(bool on);
void StoreSoundStart(bool on);
// `folder` as the picker gave it: stored by the installed source (CDownloadFolder::Store: the
// registry, then the database) with a trailing "/", which is
// also what the window shows; the returned text is that form. An empty folder stores nothing
// and returns "".
std::string StoreDownloadFolder(const std::string& folder);

}  // namespace oxla_settings
