// The download folder's owner (see download_folder.h).
#include "download_folder.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/base_util.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "pathsearch/private_folder.h"
#include "app/manager/regedit_manager.h"
#include "win32/fileapi.h"

namespace {

constexpr char kRegKey[] = "SOFTWARE\\oxla";
constexpr char kRegValue[] = "OxlaDownLoad";
constexpr char kPlace[] = "oxla/download/";

// An absolute folder with its trailing "/"; "" for anything else.
std::string AbsoluteFolder(const char* text) {
    if (text == nullptr || text[0] != '/') {
        return {};
    }
    std::string folder = text;
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

bool Writable(const std::string& folder) {
    struct stat info {};
    return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// `folder` (with a trailing "/") made where missing, each new level private to the user; true
// when it and its parent are then folders of the user's own (no links). A folder someone else
// made, or a root the user may not write, is no place for the user's downloads.
bool MakeOwnFolder(const std::string& folder) {
    if (folder.size() < 2) {
        return false;
    }
    // Without their final "/", which would make lstat follow a link.
    const std::string own = folder.substr(0, folder.size() - 1);
    const std::string parent = own.substr(0, own.rfind('/'));
    for (const std::string& level : {parent, own}) {
        if (level.empty() || (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST)) {
            return false;
        }
        struct stat info {};
        if (::lstat(level.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != geteuid()) {
            return false;
        }
    }
    return true;
}

std::string MakePrivateFolder(const std::string& parent) {
    if (parent.size() < 2) {
        return {};
    }
    const std::string made =
        pathsearch::UserFolderIn(parent.substr(0, parent.size() - 1), "download");
    if (made.empty()) {
        LOG_VERBOSE << "no private folder in [" << parent << "]: errno " << errno;
        return {};
    }
    return made + "/";
}

// The drive roots, each with its trailing "/". Linux may have more mount points than fit in
// the 256 units Windows callers reserve, so the list is read again at the size it needs.
std::vector<std::wstring> DriveRoots() {
    std::vector<wchar_t> buffer(256);
    DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length > buffer.size()) {
        buffer.assign(length, L'\0');
        length = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length >= buffer.size()) {
            return {};
        }
    }
    std::vector<std::wstring> roots;
    for (size_t i = 0; i < length && buffer[i] != L'\0';) {
        std::wstring root(&buffer[i]);
        i += root.size() + 1;
        roots.push_back(std::move(root));
    }
    return roots;
}

// A mount root that anyone may make names in: sticky and writable by all (/tmp, /var/tmp,
// /dev/shm as mounts of their own), told by the root's own mode, not by its name. Its
// "oxla/download/" is a name another user can make first or plant a link under, in a folder the
// system may empty: never a drive for the downloads.
bool OpenToEveryone(const std::string& root) {
    struct stat info {};
    return ::stat(root.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
}

// A drive stands for the place on it where the user may keep files: "oxla/download/" at its
// root, and under the home on the home's drive (the root of a system disk belongs to the system,
// whoever runs this). Most free space first; on a tie the first in root order. A drive whose
// root is open to everyone is left out, even when it holds the home (the home is tried later
// on its own).
std::vector<std::string> DrivePlaces(const std::map<std::string, float>& freeSpace,
                                     const std::string& home) {
    std::string homeRoot;
    for (const auto& [root, megabytes] : freeSpace) {
        if (!home.empty() && home.rfind(root, 0) == 0 && root.size() > homeRoot.size()) {
            homeRoot = root;
        }
    }
    std::vector<std::pair<std::string, float>> ordered(freeSpace.begin(), freeSpace.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> places;
    for (const auto& [root, megabytes] : ordered) {
        if (OpenToEveryone(root)) {
            LOG_VERBOSE << "the drive [" << root
                        << "] is open to everyone: no download folder there";
            continue;
        }
        places.push_back((root == homeRoot ? home : root) + kPlace);
    }
    return places;
}

}  // namespace

DownloadFolderOps RealDownloadFolderOps() {
    return {&Writable, &MakeOwnFolder, &MakePrivateFolder};
}

std::string ChooseDefaultDownloadFolder(const DownloadFolderPlaces& places,
                                        const DownloadFolderOps& ops) {
    std::vector<std::string> tried = places.drives;
    // Then the XDG rules' fallbacks: the home wherever it lies, the data folder, the home the
    // password database names (HOME may name a folder that does not exist), the program
    // folder (an installed one is the system's), the user's runtime folder.
    for (const std::string* place :
         {&places.home, &places.dataHome, &places.passwdHome, &places.program, &places.runtime}) {
        tried.push_back(*place);
    }
    for (const std::string& folder : tried) {
        if (folder.empty()) {
            continue;
        }
        if (ops.makeOwn(folder) && ops.writable(folder)) {
            return folder;
        }
        LOG_VERBOSE << "no download folder of the user's own at [" << folder << "]";
    }
    // Last, a private folder in the temporary area (recorded, so later starts find it again).
    const std::string made = ops.makePrivate(places.temporary);
    return !made.empty() && ops.writable(made) ? made : std::string();
}

namespace {

DownloadFolderSource& Installed() {
    static DownloadFolderSource source;  // UI thread
    return source;
}

}  // namespace

void InstallDownloadFolderSource(DownloadFolderSource source) {
    if (!source.current) {
        source.current = [] { return CDownloadFolder::GetInstance()->Current(); };
    }
    if (!source.beforeDatabase) {
        source.beforeDatabase = [] { return CDownloadFolder::GetInstance()->Settle(false); };
    }
    if (!source.store) {
        source.store = [](const std::string& folder) {
            return CDownloadFolder::GetInstance()->Store(folder);
        };
    }
    Installed() = std::move(source);
}

const DownloadFolderSource& InstalledDownloadFolderSource() {
    if (!Installed().current) {
        InstallDownloadFolderSource({});
    }
    return Installed();
}

CDownloadFolder* CDownloadFolder::GetInstance() {
    static CDownloadFolder instance;
    return &instance;
}

CDownloadFolder::CDownloadFolder() : m_ops(RealDownloadFolderOps()) {}

void CDownloadFolder::SetOpsForTesting(DownloadFolderOps ops) {
    m_ops = ops.writable ? std::move(ops) : RealDownloadFolderOps();
}

void CDownloadFolder::ResetForTesting() {
    Installed() = {};
    m_ops = RealDownloadFolderOps();
    m_freeSpace.clear();
    m_default.clear();
}

DownloadFolderPlaces CDownloadFolder::PlacesNow() {
    // Free space of every fixed drive, in megabytes.
    for (const std::wstring& root : DriveRoots()) {
        if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) {
            continue;
        }
        ULARGE_INTEGER totalFree;
        float megabytes = 0;
        if (GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &totalFree)) {
            megabytes = static_cast<float>(totalFree.QuadPart / 1024 / 1024);
        }
        m_freeSpace[UTF16ToUTF8(root)] = megabytes;
    }
    DownloadFolderPlaces places;
    const std::string home = AbsoluteFolder(getenv("HOME"));
    std::string passwdHome;
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr) {
        passwdHome = AbsoluteFolder(entry->pw_dir);
    }
    const std::string userHome = home.empty() ? passwdHome : home;
    if (userHome.size() > 1) {
        places.drives = DrivePlaces(m_freeSpace, userHome);
        places.home = userHome + kPlace;
    }
    std::string dataHome = AbsoluteFolder(getenv("XDG_DATA_HOME"));
    if (dataHome.empty() && userHome.size() > 1) {
        dataHome = userHome + ".local/share/";
    }
    places.dataHome = dataHome.empty() ? "" : dataHome + kPlace;
    if (passwdHome.size() > 1 && passwdHome != userHome) {
        places.passwdHome = passwdHome + kPlace;
    }
    const std::string program = UTF16ToUTF8(GetConfigProgramFolder());
    places.program = program.empty() ? "" : FolderWithTrailingSeparator(program) + "download/";
    const std::string runtime = AbsoluteFolder(getenv("XDG_RUNTIME_DIR"));
    places.runtime = runtime.empty() ? "" : runtime + kPlace;
    places.temporary = pathsearch::TemporaryArea() + "/";
    return places;
}

std::string CDownloadFolder::Settle(bool syncDb) {
    CRegeditManager* registry = CRegeditManager::GetInstance();
    CDbManager* database = CDbManager::GetInstance();

    // (1)-(2) The registry's folder, kept in the database.
    std::string path =
        FolderWithTrailingSeparator(registry->QueryRegStringValue(kRegKey, kRegValue));
    LOG_VERBOSE << "Download File Path in Regedit:[" << path << "]";
    if (m_ops.writable(path)) {
        if (syncDb) {
            LOG_VERBOSE << "Set Download File Path to Database:[" << path << "]";
            database->SaveDownloadPath(path);
        }
        return path;
    }
    LOG_VERBOSE << "Download File Path In Regedit is not available";

    // (4) The database's folder, kept in the registry.
    if (syncDb) {
        path = FolderWithTrailingSeparator(database->GetDownloadPath());
        LOG_VERBOSE << "Download File Path in Database:[" << path << "]";
        if (m_ops.writable(path)) {
            LOG_VERBOSE << "Set Download File Path to Regedit:[" << path << "]";
            registry->SetRegDownLoadValue(path);
            return path;
        }
    }
    LOG_VERBOSE << "Download File Path In Database is not available";

    // (6)-(7) A folder the user can write, recorded in both; chosen once for the process, so
    // that where neither store keeps it (a user without a home) every caller has one folder.
    if (!m_default.empty() && m_ops.writable(m_default)) {
        path = m_default;
    } else {
        path = ChooseDefaultDownloadFolder(PlacesNow(), m_ops);
        m_default = path;
    }
    if (path.empty()) {
        LOG_ERROR << "no download folder the user can write: downloads fail until one is chosen";
        return path;
    }
    LOG_VERBOSE << "Auto Set Download File Path And Sync to Regedit :[" << path << "]";
    registry->SetRegDownLoadValue(path);
    if (syncDb) {
        LOG_VERBOSE << "Auto Set Download File Path And Sync to Database :[" << path << "]";
        database->SaveDownloadPath(path);
    }
    LOG_VERBOSE << "Auto Set Download File Path:[" << path << "]";
    return path;
}

std::string CDownloadFolder::Store(const std::string& folder) {
    // A file name is glued straight after the stored folder, so it must end in a separator
    // ("/" on this system; "/" alone, the root, is kept as it is).
    const std::string stored = FolderWithTrailingSeparator(folder);
    if (stored.empty()) {
        return stored;
    }
    CRegeditManager::GetInstance()->SetRegDownLoadValue(stored);
    CDbManager::GetInstance()->SaveDownloadPath(stored);
    return stored;
}
