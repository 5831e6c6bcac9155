// The program's start-up hooks.
#include "client_hooks.h"

#include "app/client_config.h"
#include "app/client_log.h"
#include "download/down_manager.h"
#include "ui/controls/edit_helpers.h"
#include "program_folder.h"
#include "ui/controls/emoticon_catalog.h"
#include "qvsdk/qvsdk.h"
#include "win32/utf16.h"

namespace {

std::string ReadDownloadKey(const wchar_t* key) {
    const std::wstring ini = GetConfigProgramFolder() + L"OxlaLogConf.ini";
    return win32::Utf16ToUtf8Lenient(ReadIniString(L"download", key, L"", ini));
}

// The library's environment, then the transport settings it reads when a download starts. A
// refused setting is logged and the library keeps its default (https, the system's trust).
void InitDownloadEnvironment() {
    InitVodDownloadEnv();
    const DownloadEnvSettings settings = ReadDownloadEnvSettings();
    if (!settings.scheme.empty()) {
        const int rv = SetVodDownloadScheme(settings.scheme.c_str());
        if (rv != 0) {
            LOG_ERROR << "SetVodDownloadScheme refused [" << settings.scheme << "], rv:[" << rv
                      << "]";
        }
    }
    if (!settings.caFile.empty()) {
        const int rv = SetVodDownloadCaFile(settings.caFile.c_str());
        if (rv != 0) {
            LOG_ERROR << "SetVodDownloadCaFile refused [" << settings.caFile << "], rv:[" << rv
                      << "]";
        }
    }
    LOG_VERBOSE << "download environment: scheme:[" << settings.scheme << "] caFile:["
                << settings.caFile << "]";
}

}  // namespace

DownloadEnvSettings ReadDownloadEnvSettings() {
    DownloadEnvSettings settings;
    settings.scheme = ReadDownloadKey(L"scheme");
    settings.caFile = ReadDownloadKey(L"caFile");
    if (!settings.caFile.empty() && settings.caFile.front() != '/') {
        settings.caFile = win32::Utf16ToUtf8Lenient(GetConfigProgramFolder()) + settings.caFile;
    }
    return settings;
}

ClientStartHooks ProgramStartHooks() {
    ClientStartHooks hooks;
    hooks.checkProgramFolder = [] { CheckLibrariesBesideProgram(); };
    hooks.initDownloadEnv = InitDownloadEnvironment;
    hooks.clearDownloadEnv = [] { ClearVodDownloadEnv(); };
    hooks.handDownloadFolder = [](const DownloadFolderSource& source) {
        CDownManager::SetDownloadFolderSource(source.current);
    };
    hooks.applyDefaultFont = [] { oxla_ui::SetDefaultFontStyle(oxla_ui::FontStyle()); };
    hooks.loadEmoticons = [] {
        oxla_ui::LoadEmoticonCatalog(oxla_ui::ProcessEmoticonList(), GetConfigProgramFolder());
    };
    return hooks;
}
