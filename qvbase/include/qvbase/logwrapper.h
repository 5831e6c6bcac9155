// CLogWrapper: the one log of a process that uses the download kit. WriteLog
// may be called from any thread; the first Instance() is expected before
// several threads log. CRecorder builds one line in the caller's buffer.
#pragma once

#include <cstdint>

#include "qvbase/qvbase_export.h"

class QVBASE_API CLogWrapper {
public:
    // 0 asks for hexadecimal, 1 for decimal.
    enum Ordix { HEX = 0, DEC = 1 };

    // Builds a line in a caller-owned buffer without allocating. The last 64
    // bytes of the buffer stay free, so the text always ends with a zero byte.
    class QVBASE_API CRecorder {
    public:
        // `buffer` (of `size` bytes, at least 65) outlives the recorder.
        CRecorder(char* buffer, uint32_t size);
        virtual ~CRecorder();
        CRecorder(const CRecorder&) = delete;
        CRecorder& operator=(const CRecorder&) = delete;

        CRecorder& operator<<(int value);
        CRecorder& operator<<(unsigned int value);
        CRecorder& operator<<(long value);
        CRecorder& operator<<(unsigned long value);
        CRecorder& operator<<(long long value);
        CRecorder& operator<<(unsigned long long value);
        CRecorder& operator<<(float value);
        CRecorder& operator<<(double value);
        CRecorder& operator<<(Ordix ordix);
        CRecorder& operator<<(const char* text);
        // The object suffix " this=0x<address>".
        CRecorder& operator<<(const void* object);

        void Advance(const char* text);
        void reset();
        operator char*() { return m_pBuffer; }
        uint32_t GetPosition() const { return m_dwPosition; }

    private:
        template <class T>
        CRecorder& AppendNumber(const char* decimal, const char* hex, T value);

        char* m_pBuffer;
        uint32_t m_dwSize;
        uint32_t m_dwPosition = 0;
        bool m_bHex = false;
    };

    static CLogWrapper* Instance();
    static void Destroy();

    void WriteLog(uint32_t level, uint32_t module, const char* text);
    // False for a level above the highest the settings let through (fixed once the object is
    // built): WriteLog would drop the line, so QV_LOG does not build it.
    bool LevelInRange(uint32_t level) const { return level <= m_maxLevel; }

    virtual ~CLogWrapper();

    // Tests observe every line handed to WriteLog (after the range check),
    // whether or not a file is written. Null removes the observer.
    using ObserverForTesting = void (*)(void* context, uint32_t level, uint32_t module,
                                        const char* text);
    static void SetObserverForTesting(ObserverForTesting observer, void* context);

    // Local time as the log writer reads it: year (e.g. 2024), month 1-12,
    // day 1-31, hour, minute, second, millisecond.
    struct CLocalTime {
        int year;
        int month;
        int day;
        int hour;
        int minute;
        int second;
        int millisecond;
    };
    // Replaces the clock behind time stamps, file names and the day-change
    // rule; null restores the system clock.
    using LocalTimeSourceForTesting = CLocalTime (*)(void* context);
    static void SetLocalTimeSourceForTesting(LocalTimeSourceForTesting source, void* context);
    // Replaces the 200 ms pause taken at process exit before the log files are
    // closed; null restores the real sleep.
    using SleepForTesting = void (*)(uint32_t milliseconds);
    static void SetExitSleepForTesting(SleepForTesting sleep);
    // The file's "Log_Single_File" can only ever say 1 (it is read with
    // GetBOOLParam, default 1), so tests reach numbered-file mode here:
    // 0 or 1 overrides the key for log objects built afterwards, -1 reads it.
    static void SetSingleFileModeForTesting(int singleFile);

private:
    CLogWrapper();
    struct Impl;
    Impl* m_pImpl;
    uint32_t m_maxLevel = 0;  // the settings' highest level, copied for LevelInRange
};

// Writes the assertion line "<file>:<line> Assert failed: <expression>" at
// level 0, module 0. Execution goes on; the caller returns its error code.
QVBASE_API void QvAssertFailed(const char* file, int line, const char* expression);

// Size of the stack buffer QV_LOG builds a line in. The player's build binds
// its recorders to 1024 bytes, so one of its lines carries at most 960
// characters; the kit's lines carry up to 8032.
#if QVBASE_PLAYER_BUILD
inline constexpr uint32_t QV_LOG_BUFFER_SIZE = 1024;
#else
inline constexpr uint32_t QV_LOG_BUFFER_SIZE = 8096;
#endif

// Builds a line over a QV_LOG_BUFFER_SIZE-byte stack buffer and writes it with module 0:
//   QV_LOG(QV_LOG_INFO, "CFoo::Bar, size=" << size << this);
// A line above the highest level is neither built nor written (its pieces are not evaluated).
#define QV_LOG(level, pieces)                                                        \
    do {                                                                             \
        CLogWrapper* qv_log_writer_ = CLogWrapper::Instance();                       \
        if (!qv_log_writer_->LevelInRange((level))) {                                \
            break;                                                                   \
        }                                                                            \
        char qv_log_buffer_[QV_LOG_BUFFER_SIZE];                                     \
        CLogWrapper::CRecorder qv_log_recorder_(qv_log_buffer_, QV_LOG_BUFFER_SIZE); \
        qv_log_recorder_ << pieces;                                                  \
        qv_log_writer_->WriteLog((level), 0, qv_log_recorder_);                      \
    } while (0)

inline constexpr uint32_t QV_LOG_ERROR = 0;
inline constexpr uint32_t QV_LOG_WARN = 1;
inline constexpr uint32_t QV_LOG_INFO = 2;
inline constexpr uint32_t QV_LOG_STATE = 3;
inline constexpr uint32_t QV_LOG_FUNC = 4;
