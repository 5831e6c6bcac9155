// LoadLibraryW and friends over dlopen, with the Windows module names mapped to files in the
// program folder.
#include "win32/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "win32/last_error.h"
#include "win32/module_path.h"
#include "win32/utf16.h"

namespace {

HMODULE ProgramModule() { return win32::ProgramModuleHandle(); }

struct LoadedModule {
    void* library = nullptr;
    int uses = 0;
    dev_t device = 0;  // the file, to find the module again under another path
    ino_t inode = 0;
};

struct Modules {
    std::mutex mutex;  // guards loaded and files
    std::map<HMODULE, LoadedModule> loaded;
    std::map<std::string, std::string> files;  // lower-case Windows name -> registered file
};

// Built on first use (registrations may come from static initialisers); never destroyed.
Modules& TheModules() {
    static Modules* modules = new Modules;
    return *modules;
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
    }
    return text;
}

bool ToNativePath(std::wstring_view path, std::string& out) {
    if (!win32::Utf16ToUtf8(path, out)) {
        return false;
    }
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return true;
}

// The key a Windows module name is registered and looked up under.
std::string ModuleKey(const std::string& baseName) {
    std::string key = AsciiLower(baseName);
    if (key.find('.') == std::string::npos) {
        key += ".dll";  // Windows adds the extension to a name without one
    }
    return key;
}

// The program's folder with a trailing "/"; empty when it cannot be read.
std::string ProgramFolder() {
    std::wstring path(1024, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 65536) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    std::string utf8;
    if (!win32::Utf16ToUtf8(path, utf8)) {
        return {};
    }
    return utf8.substr(0, utf8.find_last_of('/') + 1);
}

bool StatFile(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

namespace win32 {

void RegisterModuleFile(std::wstring_view windowsName, std::string_view fileName) {
    std::string name;
    if (!ToNativePath(windowsName, name)) {
        return;
    }
    const std::string key = ModuleKey(name.substr(name.find_last_of('/') + 1));
    Modules& modules = TheModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    if (fileName.empty()) {
        modules.files.erase(key);
    } else {
        modules.files[key] = std::string(fileName);
    }
}

std::vector<std::string> ModuleFileCandidates(LPCWSTR fileName) {
    std::string path;
    if (fileName == nullptr || fileName[0] == L'\0' || !ToNativePath(fileName, path)) {
        return {};
    }
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (base.empty()) {
        return {};
    }
    if (folder.empty() || folder.front() != '/') {
        const std::string programFolder = ProgramFolder();
        if (programFolder.empty()) {
            return {};
        }
        folder = programFolder + folder;
    }

    const std::string key = ModuleKey(base);
    {
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        if (auto it = modules.files.find(key); it != modules.files.end()) {
            return {it->second.front() == '/' ? it->second : folder + it->second};
        }
    }
    if (key.ends_with(".dll")) {
        const std::string stem =
            base.find('.') == std::string::npos ? base : base.substr(0, base.size() - 4);
        return {folder + "lib" + stem + ".so", folder + stem + ".so"};
    }
    return {folder + base};
}

}  // namespace win32

HMODULE LoadLibraryW(LPCWSTR fileName) {
    for (const std::string& path : win32::ModuleFileCandidates(fileName)) {
        struct stat st;
        if (!StatFile(path, st)) {
            continue;
        }
        // The first file that exists is the module; a broken one is not passed over for
        // another of the candidates.
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        HMODULE module = reinterpret_cast<HMODULE>(library);
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        LoadedModule& loaded = modules.loaded[module];
        if (loaded.uses == 0) {
            loaded.library = library;
            loaded.device = st.st_dev;
            loaded.inode = st.st_ino;
        }
        ++loaded.uses;
        SetLastError(ERROR_SUCCESS);
        return module;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    const bool ordinal = (reinterpret_cast<uintptr_t>(procName) >> 16) == 0;
    if (module == nullptr || module == ProgramModule() || ordinal) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Modules& modules = TheModules();
    std::lock_guard<std::mutex> lock(modules.mutex);  // FreeLibrary cannot unload meanwhile
    auto it = modules.loaded.find(module);
    if (it == modules.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ::dlerror();
    void* symbol = ::dlsym(it->second.library, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (module == ProgramModule()) {
        return TRUE;
    }
    void* library = nullptr;
    {
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        auto it = modules.loaded.find(module);
        if (it == modules.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        library = it->second.library;
        if (--it->second.uses == 0) {
            modules.loaded.erase(it);
        }
    }
    // Outside the lock: the module's destructors may load or free modules themselves.
    ::dlclose(library);
    return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) {
        return ProgramModule();
    }
    for (const std::string& path : win32::ModuleFileCandidates(moduleName)) {
        struct stat st;
        if (!StatFile(path, st)) {
            continue;
        }
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        for (const auto& [module, loaded] : modules.loaded) {
            if (loaded.device == st.st_dev && loaded.inode == st.st_ino) {
                return module;
            }
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
