// CLogWrapper: settings from the configuration file, the level and module
// tables, and the choice of the current log file. What differs between the
// kit's build and the player's comes from the build's LogPolicy.
#include "qvbase/logwrapper.h"

#include <pthread.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "logpolicy.h"
#include "logstream.h"
#include "processpath.h"
#include "qvbase/configreader.h"
#include "qvbase/referencecontrol.h"

namespace {

constexpr size_t kNameSize = 64;  // per level or module name, zero byte included
using Name = std::array<char, kNameSize>;
// Each level and module costs a key lookup and a table entry; a bigger
// highest level or module is cut here.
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

// Bumped in a forked child, whose threads have new ids.
std::atomic<unsigned> g_forkGeneration{0};

void OnForkChild() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

// The calling thread's id for the line prefix: asked of the system once per thread (and again
// after a fork), not once per line.
int CurrentThreadId() {
    static const bool s_atForkSet = ::pthread_atfork(nullptr, nullptr, &OnForkChild) == 0;
    thread_local unsigned t_generation = 0;
    thread_local int t_id = 0;
    const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (t_id == 0 || t_generation != generation || !s_atForkSet) {
        t_id = static_cast<int>(::gettid());
        t_generation = generation;
    }
    return t_id;
}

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

// A level or module entry: "<name><separator>TRUE" names and enables it, a
// value of 3 characters or fewer enables it unnamed, anything else disables it.
void ReadEntry(const char* section, const char* key, int all, Name* name, uint8_t* enabled) {
    char value[kNameSize] = "";
    const uint32_t length = CConfigReader::GetStringParam(section, key, value, kNameSize, nullptr);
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
    void AddLine(uint32_t level, uint32_t module, const char* text,
                 const CLogWrapper::CLocalTime& now);
};

}  // namespace

struct CLogWrapper::Impl : LogState {};

namespace qvbase {

CLogWrapper::CLocalTime LogLocalNow() {
    CLogWrapper::LocalTimeSourceForTesting source;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        source = g_timeSource;
        context = g_timeContext;
    }
    return source != nullptr ? source(context) : SystemLocalTime();
}

}  // namespace qvbase

void LogState::ReadSettings() {
    const qvbase::LogPolicy& policy = qvbase::GetLogPolicy();
    const qvbase::LogKeys& keys = policy.keys;
    enabled = policy.readFlag(keys.section, keys.enable, 1) != 0;
    if (!enabled) {
        return;  // nothing else is read: no file opens and no line is written
    }
    const int singleFileOverride = g_singleFileOverride.load();
    singleFile = singleFileOverride >= 0 ? singleFileOverride != 0
                                         : policy.readFlag(keys.section, keys.singleFile, 1) != 0;
    const int fileSize = CConfigReader::GetIntParam(keys.section, keys.fileSize, 0);
    if (fileSize > 0) {
        sizeLimit = static_cast<uint64_t>(fileSize) * 1024;
    }
    const int lines = CConfigReader::GetIntParam(keys.section, keys.bufferLine, 0);
    linesPerFlush = lines <= 0 || lines > 100 ? 1 : static_cast<uint32_t>(lines);
    moduleNameDisplay = policy.readFlag(keys.section, keys.moduleNameDisplay, 1) != 0;

    const int levelMax = CConfigReader::GetIntParam(keys.section, keys.levelMax, 0);
    maxLevel = levelMax == 0 ? 8 : levelMax < 4 ? 4 : static_cast<uint32_t>(levelMax);
    const int moduleMax = CConfigReader::GetIntParam(keys.section, keys.moduleMax, 0);
    maxModule = moduleMax <= 0 ? 16 : static_cast<uint32_t>(moduleMax);
    maxLevel = std::min(maxLevel, kMaxTableIndex);
    maxModule = std::min(maxModule, kMaxTableIndex);

    levelNames.assign(maxLevel + 1, Name{});
    levelEnabled.assign(maxLevel + 1, 1);
    const int levelAll = policy.readFlag(keys.section, keys.levelAll, 1);
    for (uint32_t i = 0; i <= maxLevel; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, keys.levelFormat, i);
        ReadEntry(keys.section, key, levelAll, &levelNames[i], &levelEnabled[i]);
    }
    moduleNames.assign(maxModule + 1, Name{});
    moduleEnabled.assign(maxModule + 1, 1);
    const int moduleAll = policy.readFlag(keys.section, keys.moduleAll, 1);
    for (uint32_t i = 0; i <= maxModule; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, keys.moduleFormat, i);
        ReadEntry(keys.section, key, moduleAll, &moduleNames[i], &moduleEnabled[i]);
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
    const CLogWrapper::CLocalTime now = qvbase::LogLocalNow();
    std::string path;
    if (singleFile) {
        path = qvbase::GetLogPolicy().singleFilePath(programName, now);
    } else {
        const std::string folder = CConfigReader::GetProcRunHome();
        char name[96];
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

namespace {

// Appends `value` with at least `width` digits (zeros in front).
char* AppendDecimal(char* out, long value, int width) {
    char digits[24];
    int count = 0;
    unsigned long rest = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                   : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count < width) {
        digits[count++] = '0';
    }
    if (value < 0) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

// Appends a zero-terminated name of at most kNameSize bytes.
char* AppendName(char* out, const char* name) {
    const size_t length = strnlen(name, kNameSize - 1);
    std::memcpy(out, name, length);
    return out + length;
}

}  // namespace

void LogState::AddLine(uint32_t level, uint32_t module, const char* text,
                       const CLogWrapper::CLocalTime& now) {
    // "hh:mm:ss.mmm t=<thread> <LEVEL>: " and, when module names are shown, "[<module>] ".
    // Written by hand: this runs for every line, and a format call costs more than the rest.
    char prefix[256];
    static_assert(sizeof prefix > 2 * kNameSize + 64, "room for both names and the numbers");
    char* out = prefix;
    out = AppendDecimal(out, now.hour, 2);
    *out++ = ':';
    out = AppendDecimal(out, now.minute, 2);
    *out++ = ':';
    out = AppendDecimal(out, now.second, 2);
    *out++ = '.';
    out = AppendDecimal(out, now.millisecond, 3);
    std::memcpy(out, " t=", 3);
    out = AppendDecimal(out + 3, CurrentThreadId(), 1);
    *out++ = ' ';
    out = AppendName(out, levelNames[level].data());
    *out++ = ':';
    *out++ = ' ';
    if (module != 0 && moduleNameDisplay) {
        *out++ = '[';
        out = AppendName(out, moduleNames[module].data());
        *out++ = ']';
        *out++ = ' ';
    }
    current->AddLine(std::string_view(prefix, static_cast<size_t>(out - prefix)), text);
}

CLogWrapper::CLogWrapper() : m_pImpl(new Impl) {
    m_pImpl->pid = static_cast<int>(::getpid());
    const std::string module = qvbase::ModuleFileName();
    m_pImpl->programName = module.empty() ? "defproc" : qvbase::FileNamePart(module);
    m_pImpl->ReadSettings();
    m_maxLevel = m_pImpl->maxLevel;
    const CLocalTime now = qvbase::LogLocalNow();
    m_pImpl->day = now.day;
    m_pImpl->month = now.month;
    if (const auto onStart = qvbase::GetLogPolicy().onStart; onStart != nullptr) {
        CMutexGuardT<CRecursiveMutexWrapper> guard(m_pImpl->lock);
        onStart();
    }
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
    const CLocalTime now = qvbase::LogLocalNow();
    if (impl.levelEnabled[level] != 0 && impl.moduleEnabled[module] != 0) {
        impl.AddLine(level, module, text, now);
    }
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
