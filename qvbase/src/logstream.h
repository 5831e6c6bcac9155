// Internal to qvbase. Log streams: one per open log file, gathering lines in a
// buffer and writing them with one positional write per batch. Streams
// are used under the log writer's lock; the process-wide list that owns them
// has its own lock and closes every stream at process exit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvbase/referencecontrol.h"

namespace qvbase {

// What the log object hands a stream when it is configured.
struct LogStreamSettings {
    uint32_t linesPerFlush;  // 1 to 100
    uint64_t sizeLimit;      // bytes
    int pid;
};

class CLogStream {
public:
    // Opens (creates or empties) the file and locks it while the stream lives;
    // a file that cannot be opened leaves a stream whose lines are dropped. A
    // file another stream holds locked (another process) is left alone: the
    // stream writes "<name>-2.<rest>" (and so on) beside it. An unlocked file
    // with something in it goes to the build's onLeftOver hook first.
    explicit CLogStream(std::string path);
    // Writes what is buffered, then closes the file and hands it to the
    // build's onClosed hook.
    ~CLogStream();
    CLogStream(const CLogStream&) = delete;
    CLogStream& operator=(const CLogStream&) = delete;

    // The path asked for, which the list finds the stream by.
    const std::string& Path() const { return m_path; }
    bool IsFull() const { return m_bFull; }
    bool IsConfigured() const { return m_bConfigured; }

    // A full file starts again from its beginning; configure it anew.
    void Restart();
    // New buffer, and the first line "Current Program PID = ..." (one buffered line).
    void Configure(const LogStreamSettings& settings);
    // Buffers "<prefix><text>\n" (in the kit's build without each CR that a LF
    // follows); a line that does not fit the buffer's room is dropped. Flushes
    // when enough lines wait.
    void AddLine(std::string_view prefix, const char* text);

private:
    void WriteBufferWithMarker();
    void Flush();

    std::string m_path;
    std::string m_filePath;  // the file written: m_path or a name beside it; empty when none
    int m_fd = -1;  // owned; -1 when the file could not be opened
    bool m_bFull = false;
    bool m_bConfigured = false;
    uint64_t m_offset = 0;  // where the next batch (and the end marker) starts on disk
    uint64_t m_sizeLimit = 0;
    uint32_t m_linesPerFlush = 1;
    // lines per flush x the build's line room, then room for the end marker and its line feed.
    std::vector<char> m_buffer;
    size_t m_lineRoom = 0;
    size_t m_fill = 0;
    uint32_t m_lineCount = 0;
};

// The process-wide list of streams, newest first. Built when qvbase is loaded,
// so that its destructor (the exit routine that closes the files) runs after
// CLogWrapper::Destroy, which the first Instance registers later.
class CLogStreamList {
public:
    // Null once the list has been closed at process exit.
    static CLogStreamList* Get();

    // Finds the stream of `path` (exact match) or creates it at the head, then
    // configures every stream not configured yet. A full stream that is found
    // starts again, unless the opening is for a day change.
    CLogStream* Open(const std::string& path, bool forDayChange, const LogStreamSettings& settings);
    // Writes what `stream` has buffered, closes it and takes it off the list.
    void Close(CLogStream* stream);

    // Pauses 200 ms so that other threads finish their last lines, then closes
    // every stream. Without any stream there is no pause.
    ~CLogStreamList();

    using SleepFunction = void (*)(uint32_t milliseconds);
    static void SetExitSleep(SleepFunction sleep);

private:
    CLogStreamList() = default;

    CRecursiveMutexWrapper m_lock;
    std::vector<std::unique_ptr<CLogStream>> m_streams;  // guarded by m_lock; newest first
};

}  // namespace qvbase
