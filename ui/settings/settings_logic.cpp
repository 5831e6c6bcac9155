// The settings window's steps (see settings_logic.h).
#include "settings_logic.h"

#include "app/base_util.h"
#include "app/db_manager.h"
#include "app/manager/regedit_manager.h"
#include "app/manager/user/download_folder.h"

namespace oxla_settings {

SystemSettings LoadSystemSettings() {
    CDbManager* database = CDbManager::GetInstance();
    SystemSettings settings;
    // What the desktop session will do, not the database's wish: a first start keeps the
    // column's default (on) without an entry, and an entry may be removed outside the client.
    settings.winStart = CRegeditManager::GetInstance()->IsAutoRun();
    settings.winHide = database->GetWinHide();
    settings.soundStart = database->GetSoundStart();
    settings.downloadFolder = InstalledDownloadFolderSource().current();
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
    return InstalledDownloadFolderSource().store(folder);
}

}  // namespace oxla_settings
