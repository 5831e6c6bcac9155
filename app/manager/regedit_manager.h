// CRegeditManager keeps the client's two registry values: the entry that starts the client
// at log-on and the copy of the download folder under the client's own key. UI thread only.
// Stateless: the one instance is a function-local static; registry handles live per call.
#pragma once

#include <string>

class CRegeditManager {
public:
    static CRegeditManager* GetInstance();

    // Writes (on) or deletes (off) the start entry "OXLA_CLIENT" under HKEY_LOCAL_MACHINE's
    // Run key. Failures are silent: without the right to open the key nothing happens.
    void SetAutoRun(bool on);
    // Whether the start entry exists (whatever program it names): what the session will start.
    bool IsAutoRun();

    // The REG_SZ value `value_name` of `key_path` under HKEY_CURRENT_USER (UTF-8 in and out),
    // ending in "/" (FolderWithTrailingSeparator: a value ending in "/" is unchanged). Empty
    // when the key or value is missing or the value is not REG_SZ.
    std::string QueryRegStringValue(const std::string& key_path, const std::string& value_name);

    // Writes the download folder (UTF-8) as "OxlaDownLoad" of HKEY_CURRENT_USER
    // "SOFTWARE\oxla", creating the key when missing. A failed write keeps the old value.
    void SetRegDownLoadValue(const std::string& folder);

    CRegeditManager(const CRegeditManager&) = delete;
    CRegeditManager& operator=(const CRegeditManager&) = delete;

private:
    CRegeditManager() = default;
};
