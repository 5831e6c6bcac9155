// CDownloadFolder is the one owner of the download folder: the registry value "OxlaDownLoad"
// (HKEY_CURRENT_USER "SOFTWARE\oxla") and the settings table's "downPath" column are written here
// only, and kept in step. The client's start installs a DownloadFolderSource over it (or one a
// test gives) and hands it to the download manager; the windows read the installed source and
// hand it to their pages through their Deps, and never read either store themselves. UI thread.
// Borrows the registry and database managers.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

// The places a default download folder may be made in, in the order they are tried, each
// ending in "/"; an empty one is skipped. Plain record.
struct DownloadFolderPlaces {
    // "oxla/download/" on the fixed drive with the most free space that holds a place of the
    // user's own (under the home on the home's drive); never on a drive whose root anyone may
    // write (sticky and world-writable, as /tmp).
    std::vector<std::string> drives;
    std::string home;        // $HOME + "oxla/download/", wherever the home lies
    std::string dataHome;    // $XDG_DATA_HOME (else $HOME/.local/share) + "/oxla/download/"
    std::string passwdHome;  // the password database's home + "oxla/download/"
    std::string program;     // the program folder's "download/"
    std::string runtime;     // $XDG_RUNTIME_DIR + "/oxla/download/"
    // $TMPDIR (else "/tmp/"): the user's folder "oxla-<uid>/download/" in it, else a private
    // folder made in it under a name nobody can guess (pathsearch::UserFolderIn).
    std::string temporary;
};

// The file-system steps of the choice; RealDownloadFolderOps by default, replaced in tests.
struct DownloadFolderOps {
    // `folder` exists as a folder the user can make files in.
    std::function<bool(const std::string& folder)> writable;
    // `folder` made where missing (its last two levels at most, private to the user); true when
    // it and its parent are then folders of the user's own, not links.
    std::function<bool(const std::string& folder)> makeOwn;
    // The user's folder in `parent` (pathsearch::UserFolderIn: "oxla-<uid>/download/" when it
    // is the user's own, else one private to this process), with its "/"; "" on failure.
    std::function<std::string(const std::string& parent)> makePrivate;
};
DownloadFolderOps RealDownloadFolderOps();

// The default download folder: the first place of `places` that can be made as the user's own
// and written, else the user's folder in the temporary area; "" when none can be had.
std::string ChooseDefaultDownloadFolder(const DownloadFolderPlaces& places,
                                        const DownloadFolderOps& ops);

// What the pieces that use the download folder call: the download manager, the pages, the
// sign-in, main panel and settings windows. Plain record; an empty member is the process's
// CDownloadFolder's.
struct DownloadFolderSource {
    std::function<std::string()> current;                         // CDownloadFolder::Current
    std::function<std::string()> beforeDatabase;                  // CDownloadFolder::Settle(false)
    std::function<std::string(const std::string& folder)> store;  // CDownloadFolder::Store
};

// Installs `source` (its empty members the process's CDownloadFolder's) as the one the windows
// and pages read: the client's start calls it before any window is made. UI thread.
void InstallDownloadFolderSource(DownloadFolderSource source);
// The source installed, every member set; the process's CDownloadFolder's before any install.
// UI thread.
const DownloadFolderSource& InstalledDownloadFolderSource();

class CDownloadFolder {
public:
    static CDownloadFolder* GetInstance();
    CDownloadFolder(const CDownloadFolder&) = delete;
    CDownloadFolder& operator=(const CDownloadFolder&) = delete;

    // The folder downloads go to (UTF-8, ending in "/"): the registry's when the user can write
    // it (copied to the database), else the database's (copied to the registry), else the
    // default (ChooseDefaultDownloadFolder, chosen once for the process and kept while it can
    // be written), recorded in both. "" when no folder the user can write can be had: a
    // download then fails as one whose folder cannot be written.
    std::string Current() { return Settle(true); }
    // Current, and without `syncDb` (before the user's database is open: the sign-in window) the
    // database is neither read nor written.
    std::string Settle(bool syncDb);
    // The person's choice (the settings window's folder browser): recorded in both stores as
    // given, with a trailing "/". Returns what was stored; "" (nothing stored) for "".
    std::string Store(const std::string& folder);

    // The places Settle would try now: the drives seen (free space read again), the home and
    // data folders of the environment and the password database, the program folder.
    DownloadFolderPlaces PlacesNow();

    // Replaces the file-system steps (empty: the real ones again). Tests only.
    void SetOpsForTesting(DownloadFolderOps ops);
    // Forgets the drives seen, the default chosen, the replaced steps and the installed source.
    // Tests only.
    void ResetForTesting();

private:
    CDownloadFolder();

    DownloadFolderOps m_ops;
    // The default this process chose ("" none yet): kept, as no store may keep it.
    std::string m_default;
    // Drive root (UTF-8) → free megabytes, kept between calls.
    std::map<std::string, float> m_freeSpace;
};
