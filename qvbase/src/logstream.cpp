#include "logstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "logpolicy.h"

namespace qvbase {

namespace {

constexpr char kEndMarker[] =
    "**************  This is the end of current log message  **************\n";
constexpr char kFileEnd[] =
    "-----------------------------  FILE END  -----------------------------\n";
constexpr size_t kEndMarkerSize = sizeof kEndMarker - 1;  // 70 characters and a line feed
static_assert(kEndMarkerSize == 71 && sizeof kFileEnd - 1 == 71,
              "the end-of-file line overwrites the end marker exactly");

void RealSleep(uint32_t milliseconds) {
    timespec pause{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

// The names a stream tries for its path (the path, then "-2" up to this): as many runs of one
// program folder as would ever write at once.
constexpr int kLogNamesToTry = 8;

std::atomic<CLogStreamList::SleepFunction> g_exitSleep{&RealSleep};
// Set once the list is gone: later log objects open no file.
std::atomic<bool> g_listClosed{false};

// One positional write (more only when the system takes a part): no seek, no stdio buffer to
// fill or read back. Failures are not reported: there is nowhere left to report them.
void WriteAt(int fd, uint64_t offset, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
        offset += static_cast<uint64_t>(written);
    }
}

// The `index`th name a stream may write for `path`: the path itself, then "-2", "-3" ... put
// before the first '.' of the file name ("TrelixPlayer-2.qzn", "OxlaForm-2.<time>.log"), so that
// what sorts and archives a build's files by name treats it as a program of its own.
std::string CandidatePath(const std::string& path, int index) {
    if (index == 0) {
        return path;
    }
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find('.', nameStart);
    const size_t at = dot == std::string::npos ? path.size() : dot;
    return path.substr(0, at) + "-" + std::to_string(index + 1) + path.substr(at);
}

}  // namespace

CLogStream::CLogStream(std::string path) : m_path(std::move(path)) {
    if (m_path.empty()) {
        return;
    }
    const LogPolicy& policy = GetLogPolicy();
    // A log file is locked (flock, on this stream's own open file) for as long as it is written:
    // a file that is locked is a live run's (a second player started from the same program
    // folder with another runtime folder), never left over, and the new stream takes the next
    // name. A file that can be locked and holds something was never closed by its run; it goes
    // to the build's onLeftOver hook (which may remove it) before the stream empties it.
    for (int index = 0; index < kLogNamesToTry && m_fd < 0; ++index) {
        const std::string candidate = CandidatePath(m_path, index);
        for (bool leftOverHandled = policy.onLeftOver == nullptr;;) {
            const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                return;  // no folder, or not writable: the stream drops its lines
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                break;  // a live run's: the next name
            }
            struct stat info {};
            if (!leftOverHandled && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                info.st_size > 0) {
                policy.onLeftOver(candidate);
                ::close(fd);  // opened again: the hook may have removed the file
                leftOverHandled = true;
                continue;
            }
            // Emptied once locked; each batch goes to its offset, so the bytes on disk are
            // exactly the bytes buffered.
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return;
            }
            m_fd = fd;
            m_filePath = candidate;
            break;
        }
    }
}

CLogStream::~CLogStream() {
    if (m_fill > 0) {
        WriteBufferWithMarker();
    }
    if (m_fd >= 0) {
        // Handed on while still locked, so that a run starting now never takes the file for a
        // left-over one; only a file this stream wrote is handed on, never one it could not open.
        if (const auto onClosed = GetLogPolicy().onClosed; onClosed != nullptr) {
            onClosed(m_filePath);
        }
        ::close(m_fd);
    }
}

void CLogStream::Restart() {
    m_bFull = false;
    m_offset = 0;
    m_bConfigured = false;
}

void CLogStream::Configure(const LogStreamSettings& settings) {
    m_linesPerFlush = settings.linesPerFlush;
    m_sizeLimit = settings.sizeLimit;
    m_lineRoom = static_cast<size_t>(m_linesPerFlush) * GetLogPolicy().lineBytes;
    m_buffer.assign(m_lineRoom + kEndMarkerSize, '\0');
    const int length =
        std::snprintf(m_buffer.data(), m_lineRoom, "Current Program PID = %d\n", settings.pid);
    m_fill = static_cast<size_t>(std::max(length, 0));
    m_lineCount = 1;
    m_bConfigured = true;
}

void CLogStream::AddLine(std::string_view prefix, const char* text) {
    if (!m_bConfigured) {
        return;
    }
    // The kit turns a CR LF pair inside a message into a single LF.
    const bool dropCr = GetLogPolicy().dropCrBeforeLf;
    const auto dropped = [dropCr](const char* c) { return dropCr && c[0] == '\r' && c[1] == '\n'; };
    const size_t rawLength = std::strlen(text);
    size_t textLength = rawLength;
    if (dropCr) {
        for (const char* c = text; *c != '\0'; ++c) {
            if (dropped(c)) {
                --textLength;
            }
        }
    }
    const size_t needed = prefix.size() + textLength + 1;
    if (needed > m_lineRoom - m_fill) {
        return;  // dropped: it does not fit the room left in this batch
    }
    char* out = m_buffer.data() + m_fill;
    std::memcpy(out, prefix.data(), prefix.size());
    out += prefix.size();
    if (!dropCr) {
        std::memcpy(out, text, rawLength);  // the text as given, in one copy
        out += rawLength;
    } else {
        for (const char* c = text; *c != '\0'; ++c) {
            if (!dropped(c)) {
                *out++ = *c;
            }
        }
    }
    *out = '\n';
    m_fill += needed;
    ++m_lineCount;
    if (m_lineCount >= m_linesPerFlush) {
        Flush();
    }
}

void CLogStream::WriteBufferWithMarker() {
    std::memcpy(m_buffer.data() + m_fill, kEndMarker, kEndMarkerSize);
    if (m_fd >= 0) {
        WriteAt(m_fd, m_offset, m_buffer.data(), m_fill + kEndMarkerSize);
    }
}

void CLogStream::Flush() {
    WriteBufferWithMarker();
    // The next batch starts where the marker begins, so it overwrites the
    // marker exactly (the file is binary: bytes on disk = bytes buffered).
    m_offset += m_fill;
    m_fill = 0;
    m_lineCount = 0;
    if (m_offset >= m_sizeLimit) {
        m_bFull = true;
        if (m_fd >= 0) {
            WriteAt(m_fd, m_offset, kFileEnd, kEndMarkerSize);
        }
    }
}

CLogStreamList* CLogStreamList::Get() {
    if (g_listClosed.load(std::memory_order_acquire)) {
        return nullptr;
    }
    static CLogStreamList list;
    return &list;
}

namespace {
// Builds the list while qvbase is loaded (see the class comment).
[[maybe_unused]] const bool g_listBuiltAtLoad = CLogStreamList::Get() != nullptr;
}  // namespace

CLogStream* CLogStreamList::Open(const std::string& path, bool forDayChange,
                                 const LogStreamSettings& settings) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_lock);
    CLogStream* stream = nullptr;
    for (const auto& existing : m_streams) {
        if (existing->Path() == path) {
            stream = existing.get();
            break;
        }
    }
    if (stream != nullptr) {
        if (stream->IsFull() && !forDayChange) {
            stream->Restart();
        }
    } else {
        m_streams.insert(m_streams.begin(), std::make_unique<CLogStream>(path));
        stream = m_streams.front().get();
    }
    for (const auto& each : m_streams) {
        if (!each->IsConfigured()) {
            each->Configure(settings);
        }
    }
    return stream;
}

void CLogStreamList::Close(CLogStream* stream) {
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_lock);
    auto found = std::find_if(m_streams.begin(), m_streams.end(),
                              [stream](const auto& each) { return each.get() == stream; });
    if (found != m_streams.end()) {
        m_streams.erase(found);
    }
}

CLogStreamList::~CLogStreamList() {
    g_listClosed.store(true, std::memory_order_release);
    bool anyOpen;
    {
        CMutexGuardT<CRecursiveMutexWrapper> guard(m_lock);
        anyOpen = !m_streams.empty();
    }
    if (anyOpen) {  // with no file there is nothing to wait for
        g_exitSleep.load()(200);
    }
    CMutexGuardT<CRecursiveMutexWrapper> guard(m_lock);
    m_streams.clear();
}

void CLogStreamList::SetExitSleep(SleepFunction sleep) {
    g_exitSleep.store(sleep != nullptr ? sleep : &RealSleep);
}

}  // namespace qvbase
