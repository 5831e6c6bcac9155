#include "recordsettings.h"

namespace {

// The chosen kind's extension and password; the first row until the record module chooses.
struct RecordSettings {
    std::string extension = kRecordModes[0].extension;
    std::string password = kRecordModes[0].defaultPassword;
};

RecordSettings& Settings() {
    static RecordSettings settings;
    return settings;
}

}  // namespace

void UseRecordMode(uint32_t mode, const std::string& password) {
    RecordSettings& settings = Settings();
    settings.extension = kRecordModes[mode].extension;
    settings.password = password.empty() ? kRecordModes[mode].defaultPassword : password;
}

const char* GetRecordFileExt() { return Settings().extension.c_str(); }

const char* GetRecordFilePassword() { return Settings().password.c_str(); }
