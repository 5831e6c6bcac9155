// CLogWrapper: settings from the section "LOG" of the configuration file,
// the level and module tables, and the choice of the current log file.
#include "qvbase/logwrapper.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "logstream.h"
#include "processpath.h"
#include "qvbase/configreader.h"
#include "qvbase/referencecontrol.h"

namespace {

constexpr char kSection[] = "LOG";
constexpr size_t kNameSize = 64;  // per level or module name, zero byte included
using Name = std::array<char, kNameSize>;
// Each level and module costs a key lookup and a table entry; a bigger
// "Log_Level_Max" or "Log_Module_Max" is cut here.
constexpr uint32_t kMaxTableIndex = 1023;

std::mutex g_instanceMutex;  // guards the creation of g_instance
std::atomic<CLogWrapper*> g_instance{nullptr};
bool g_destroyRegistered = false;  // guarded by g_instanceMutex

std::mutex g_hookMutex;  // guards the four test hooks below
CLogWrapper::ObserverForTesting g_observer = nullptr;
void* g_observerContext = nullptr;
CLogWrapper::LocalTimeSourceForTesting g_timeSource = nullptr;
void* g_timeContext = nullptr;

std::atomic<int> g_singleFileOverride{-1};

CLogWrapper::CLocalTime SystemLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(now.tv_nsec / 1000000)};
}

CLogWrapper::CLocalTime LocalNow() {
    CLogWrapper::LocalTimeSourceForTesting source;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        source = g_timeSource;
        context = g_timeContext;
    }
    return source != nullptr ? source(context) : SystemLocalTime();
}

// $XDG_DATA_HOME (or ~/.local/share) + "/trelixData/log", created when
// missing; empty when there is no home to put it in.
std::string LogDataFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        base = std::string(home) + "/.local/share";
    }
    const std::string folder = base + "/trelixData/log";
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
            break;  // the open that follows fails and the stream drops its lines
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return folder;
}

// A level or module entry: "<name><separator>TRUE" names and enables it, a
// value of 3 characters or fewer enables it unnamed, anything else disables it.
void ReadEntry(const char* key, int all, Name* name, uint8_t* enabled) {
    char value[kNameSize] = "";
    const uint32_t length = CConfigReader::GetStringParam(kSection, key, value, kNameSize, nullptr);
    bool own = true;
    if (length > 3) {
        own = strcasecmp(value + length - 4, "TRUE") == 0;
        if (own && length > 4) {
            std::memcpy(name->data(), value, length - 5);
            (*name)[length - 5] = '\0';
        }
    }
    *enabled = all == 1 ? 1 : (own ? 1 : 0);
}

// The state of the log object. Kept out of the exported class so that its
// members stay internal to the library.
struct LogState {
    // Settings and tables: fixed once the object is built.
    int pid = 0;
    bool enabled = true;
    bool singleFile = true;
    uint32_t linesPerFlush = 1;
    uint64_t sizeLimit = 104857600;  // bytes (100 MiB)
    bool moduleNameDisplay = true;
    uint32_t maxLevel = 8;
    uint32_t maxModule = 16;
    std::vector<Name> levelNames;
    std::vector<Name> moduleNames;
    std::vector<uint8_t> levelEnabled;
    std::vector<uint8_t> moduleEnabled;
    std::string programName;

    // Taken by WriteLog and by the opening of files.
    CRecursiveMutexWrapper lock;
    qvbase::CLogStream* current = nullptr;  // guarded by lock; owned by the stream list
    std::string currentPath;                // guarded by lock
    uint32_t counter = 0;                   // guarded by lock; numbered files, 0 to 99
    int day = 0;                            // guarded by lock; date of the current file
    int month = 0;                          // guarded by lock

    void ReadSettings();
    void OpenFile(bool forDayChange);
    void AddLine(uint32_t level, uint32_t module, const char* text);
};

}  // namespace

struct CLogWrapper::Impl : LogState {};

void LogState::ReadSettings() {
    enabled = CConfigReader::GetBOOLParam(kSection, "Log_Enable", 1) != 0;
    const int singleFileOverride = g_singleFileOverride.load();
    singleFile = singleFileOverride >= 0
                     ? singleFileOverride != 0
                     : CConfigReader::GetBOOLParam(kSection, "Log_Single_File", 1) != 0;
    const int fileSize = CConfigReader::GetIntParam(kSection, "Log_File_Size", 0);
    if (fileSize > 0) {
        sizeLimit = static_cast<uint64_t>(fileSize) * 1024;
    }
    const int lines = CConfigReader::GetIntParam(kSection, "Log_Buffer_Line", 0);
    linesPerFlush = lines <= 0 || lines > 100 ? 1 : static_cast<uint32_t>(lines);
    moduleNameDisplay = CConfigReader::GetBOOLParam(kSection, "Log_Module_Name_Display", 1) != 0;

    const int levelMax = CConfigReader::GetIntParam(kSection, "Log_Level_Max", 0);
    maxLevel = levelMax == 0 ? 8 : levelMax < 4 ? 4 : static_cast<uint32_t>(levelMax);
    const int moduleMax = CConfigReader::GetIntParam(kSection, "Log_Module_Max", 0);
    maxModule = moduleMax <= 0 ? 16 : static_cast<uint32_t>(moduleMax);
    maxLevel = std::min(maxLevel, kMaxTableIndex);
    maxModule = std::min(maxModule, kMaxTableIndex);

    levelNames.assign(maxLevel + 1, Name{});
    levelEnabled.assign(maxLevel + 1, 1);
    const int levelAll = CConfigReader::GetBOOLParam(kSection, "Log_Level_All", 1);
    for (uint32_t i = 0; i <= maxLevel; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Log_Level_%u", i);
        ReadEntry(key, levelAll, &levelNames[i], &levelEnabled[i]);
    }
    moduleNames.assign(maxModule + 1, Name{});
    moduleEnabled.assign(maxModule + 1, 1);
    const int moduleAll = CConfigReader::GetBOOLParam(kSection, "Log_Module_All", 1);
    for (uint32_t i = 0; i <= maxModule; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "Log_Module_%u", i);
        ReadEntry(key, moduleAll, &moduleNames[i], &moduleEnabled[i]);
    }
    if (levelNames[0][0] == '\0') {
        static const char* const kDefaultNames[] = {"ERROR", "WARN", "INFO", "STATE", "FUNC"};
        for (size_t i = 0; i < 5; ++i) {  // maxLevel is at least 4
            std::snprintf(levelNames[i].data(), kNameSize, "%s", kDefaultNames[i]);
        }
    }
}

void LogState::OpenFile(bool forDayChange) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(lock);
    qvbase::CLogStreamList* streams = qvbase::CLogStreamList::Get();
    if (!enabled || streams == nullptr) {
        return;
    }
    const CLogWrapper::CLocalTime now = LocalNow();
    char name[96];
    std::string path;
    if (singleFile) {
        const std::string folder = LogDataFolder();
        std::snprintf(name, sizeof name, ".%04u%02u%02u%02u%02u%02u.log",
                      static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                      static_cast<unsigned>(now.day), static_cast<unsigned>(now.hour),
                      static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second));
        if (!folder.empty()) {
            path = folder + "/" + programName + name;
        }
    } else {
        const std::string folder = CConfigReader::GetProcRunHome();
        std::snprintf(name, sizeof name, "_log_%04d%02d%02d_%d.%d.log", now.year, now.month,
                      now.day, static_cast<int>(counter), pid);
        counter = counter >= 99 ? 0 : counter + 1;
        if (!folder.empty()) {
            path = folder + (folder.back() == '/' ? "" : "/") + programName + name;
        }
        // Numbered files are written one at a time; single files stay open
        // in the list until the process ends.
        if (current != nullptr) {
            streams->Close(current);
            current = nullptr;
        }
    }
    current = streams->Open(path, forDayChange, {linesPerFlush, sizeLimit, pid});
    currentPath = path;
}

void LogState::AddLine(uint32_t level, uint32_t module, const char* text) {
    const CLogWrapper::CLocalTime now = LocalNow();
    const int thread = static_cast<int>(::gettid());
    char prefix[256];
    int length;
    if (module != 0 && moduleNameDisplay) {
        length = std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d t=%d %s: [%s] ",
                               now.hour, now.minute, now.second, now.millisecond, thread,
                               levelNames[level].data(), moduleNames[module].data());
    } else {
        length = std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d t=%d %s: ", now.hour,
                               now.minute, now.second, now.millisecond, thread,
                               levelNames[level].data());
    }
    if (length > 0 && static_cast<size_t>(length) < sizeof prefix) {
        current->AddLine(std::string_view(prefix, static_cast<size_t>(length)), text);
    }
}

CLogWrapper::CLogWrapper() : m_pImpl(new Impl) {
    m_pImpl->pid = static_cast<int>(::getpid());
    const std::string module = qvbase::ModuleFileName();
    m_pImpl->programName = module.empty() ? "defproc" : qvbase::FileNamePart(module);
    m_pImpl->ReadSettings();
    const CLocalTime now = LocalNow();
    m_pImpl->day = now.day;
    m_pImpl->month = now.month;
    m_pImpl->OpenFile(false);
}

CLogWrapper::~CLogWrapper() {
    delete m_pImpl;
}

CLogWrapper* CLogWrapper::Instance() {
    CLogWrapper* instance = g_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    instance = g_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new CLogWrapper;
        g_instance.store(instance, std::memory_order_release);
        if (!g_destroyRegistered) {
            // Registered after the stream list's exit routine, so it runs
            // before it: the log object goes first, then the files close.
            g_destroyRegistered = std::atexit(&CLogWrapper::Destroy) == 0;
        }
    }
    return instance;
}

void CLogWrapper::Destroy() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void CLogWrapper::WriteLog(uint32_t level, uint32_t module, const char* text) {
    Impl& impl = *m_pImpl;
    if (text == nullptr || level > impl.maxLevel || module > impl.maxModule) {
        return;
    }
    {
        ObserverForTesting observer;
        void* context;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            observer = g_observer;
            context = g_observerContext;
        }
        if (observer != nullptr) {
            observer(context, level, module, text);
        }
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(impl.lock);
    if (impl.current == nullptr || !impl.enabled) {
        return;
    }
    if (impl.levelEnabled[level] != 0 && impl.moduleEnabled[module] != 0) {
        impl.AddLine(level, module, text);
    }
    const CLocalTime now = LocalNow();
    if (now.day != impl.day || now.month != impl.month) {
        impl.day = now.day;
        impl.month = now.month;
        impl.counter = 0;
        impl.OpenFile(true);
    }
    if (impl.current != nullptr && impl.current->IsFull()) {
        impl.OpenFile(false);
    }
}

void CLogWrapper::SetObserverForTesting(ObserverForTesting observer, void* context) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_observer = observer;
    g_observerContext = context;
}

void CLogWrapper::SetLocalTimeSourceForTesting(LocalTimeSourceForTesting source, void* context) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_timeSource = source;
    g_timeContext = context;
}

void CLogWrapper::SetExitSleepForTesting(SleepForTesting sleep) {
    qvbase::CLogStreamList::SetExitSleep(sleep);
}

void CLogWrapper::SetSingleFileModeForTesting(int singleFile) {
    g_singleFileOverride.store(singleFile < 0 ? -1 : singleFile != 0 ? 1 : 0);
}
