#include "logstream.h"

#include <errno.h>
#include <fcntl.h>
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

}  // namespace

CLogStream::CLogStream(std::string path) : m_path(std::move(path)) {
    if (m_path.empty()) {
        return;
    }
    const LogPolicy& policy = GetLogPolicy();
    struct stat info;
    if (policy.onLeftOver != nullptr && ::stat(m_path.c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
        policy.onLeftOver(m_path);  // before the open below empties it
    }
    // Created or emptied; each batch goes to its offset, so the bytes on disk are exactly the
    // bytes buffered.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

CLogStream::~CLogStream() {
    if (m_fill > 0) {
        WriteBufferWithMarker();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        // Only a file this stream wrote is handed on, never one it could not open.
        if (const auto onClosed = GetLogPolicy().onClosed; onClosed != nullptr) {
            onClosed(m_path);
        }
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
