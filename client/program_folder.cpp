#include "program_folder.h"

#include <sys/stat.h>

#include "app/client_log.h"
#include "effects/effect_binding.h"
#include "app/http_request.h"
#include "imsdk/nim_http_tools.h"
#include "webview/wke_binding.h"
#include "win32/module.h"
#include "win32/utf16.h"

const std::vector<LibraryByName>& LibrariesLoadedByName() {
    static const std::vector<LibraryByName> libraries = {
        {kHttpToolsLibrary, "libOxlaToolsHttp.so"},
        {nim::HttpTools::kModuleName, nim::HttpTools::kModuleFile},
        {effects::kEffectModuleName, "libUiFeatureEffect.so"},
        {webview::kWebEngineModuleName, webview::kWebEngineFileName},
    };
    return libraries;
}

std::vector<std::wstring> CheckLibrariesBesideProgram() {
    // The web engine's and the IM wrapper's names map to their files only once registered
    // (their loaders do it too, before loading).
    win32::RegisterModuleFile(webview::kWebEngineModuleName, webview::kWebEngineFileName);
    win32::RegisterModuleFile(nim::HttpTools::kModuleName, nim::HttpTools::kModuleFile);
    std::vector<std::wstring> missing;
    for (const LibraryByName& library : LibrariesLoadedByName()) {
        bool found = false;
        for (const std::string& path : win32::ModuleFileCandidates(library.moduleName)) {
            struct stat info{};
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                found = true;
                break;
            }
        }
        if (!found) {
            LOG_ERROR << "a library the program loads by name is missing from its folder name:["
                      << win32::Utf16ToUtf8Lenient(library.moduleName) << "] file:["
                      << library.fileName << "]";
            missing.emplace_back(library.moduleName);
        }
    }
    return missing;
}
