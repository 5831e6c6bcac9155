// The settings window's steps (see settings_logic.h).
#include "settings_logic.h"

#include "base_util.h"
#include "db_manager.h"
#include "regedit_manager.h"
#include "user_manager.h"

namespace oxla_settings {

SystemSettings LoadSystemSettings() {
    CDbManager* database = CDbManager::GetInstance();
    SystemSettings settings;
    settings.winStart = database->GetWinStart();
    settings.winHide = database->GetWinHide();
    settings.soundStart = database->GetSoundStart();
    settings.downloadFolder = CUserManager::GetInstance()->CheckDownloadPath(true);
    return settings;
}

void StoreWinStart(bool on) {
    CDbManager::GetInstance()->SetWinStart(on);
    CRegeditManager::GetInstance()->SetAutoRun(on);
}

void StoreWinHide(bool on) {
    CDbManager::GetInstance()->SetWinHide(on);
}

void StoreSoundStart(bool on) {
    CDbManager::GetInstance()->SetSoundStart(on);
}

std::string StoreDownloadFolder(const std::string& folder) {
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

}  // namespace oxla_settings
