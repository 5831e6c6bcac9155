// LoadLibraryW and friends over dlopen, with the Windows module names mapped to files in the
// program folder.
#include "win32/module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "shell_path.h"
#include "win32/last_error.h"
#include "win32/module_path.h"
#include "win32/utf16.h"

namespace {

using win32::shell_internal::ToNativePath;

HMODULE ProgramModule() { return win32::ProgramModuleHandle(); }

struct LoadedModule {
    void* library = nullptr;
    int uses = 0;
    dev_t device = 0;  // the file, to find the module again under another path
    ino_t inode = 0;
};

// A module whose functions this layer provides itself: its handle is odd, so it never equals a
// dlopen handle (an aligned address).
struct SystemModule {
    HMODULE handle = nullptr;
    std::map<std::string, FARPROC> exports;
};

struct Modules {
    std::mutex mutex;  // guards loaded, files and system
    std::map<HMODULE, LoadedModule> loaded;
    std::map<std::string, std::string> files;  // lower-case Windows name -> registered file
    std::map<std::string, SystemModule> system;  // lower-case Windows name -> its functions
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

// The system module the name's last component names, or null. Modules' mutex held.
const SystemModule* FindSystemModule(Modules& modules, LPCWSTR fileName) {
    std::string path;
    if (fileName == nullptr || modules.system.empty() || !ToNativePath(fileName, path)) {
        return nullptr;
    }
    auto it = modules.system.find(ModuleKey(path.substr(path.find_last_of('/') + 1)));
    return it == modules.system.end() ? nullptr : &it->second;
}

const SystemModule* FindSystemModule(Modules& modules, HMODULE handle) {
    for (const auto& [name, module] : modules.system) {
        if (module.handle == handle) {
            return &module;
        }
    }
    return nullptr;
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

void RegisterSystemExport(std::wstring_view moduleName, std::string_view procName, FARPROC proc) {
    std::string name;
    if (!ToNativePath(moduleName, name) || procName.empty() || proc == nullptr) {
        return;
    }
    const std::string key = ModuleKey(name.substr(name.find_last_of('/') + 1));
    Modules& modules = TheModules();
    std::lock_guard<std::mutex> lock(modules.mutex);
    SystemModule& module = modules.system[key];
    if (module.handle == nullptr) {
        module.handle = reinterpret_cast<HMODULE>(0x10001 + 2 * (modules.system.size() - 1));
    }
    module.exports[std::string(procName)] = proc;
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
    {
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        if (const SystemModule* system = FindSystemModule(modules, fileName)) {
            SetLastError(ERROR_SUCCESS);
            return system->handle;
        }
    }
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
    if (const SystemModule* system = FindSystemModule(modules, module)) {
        auto found = system->exports.find(procName);
        SetLastError(found != system->exports.end() ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
        return found != system->exports.end() ? found->second : nullptr;
    }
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
        if (FindSystemModule(modules, module) != nullptr) {
            return TRUE;  // never unloaded
        }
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
    {
        Modules& modules = TheModules();
        std::lock_guard<std::mutex> lock(modules.mutex);
        if (const SystemModule* system = FindSystemModule(modules, moduleName)) {
            return system->handle;
        }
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
