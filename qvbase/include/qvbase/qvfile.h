// IQVFile: the kit's reference-counted file, plain (CQVFileSimple) or with a
// 64 KiB buffer (CQVBufferFile). One thread at a time (counts not atomic); a
// buffered file owns its inner file. CreateQVFile hands out files with count 0.
//
// The player's build (QVBASE_PLAYER_BUILD, PLATFORM/base) implements both
// classes over C runtime streams with the player's rules, which the comments
// below mark "Player:" where they differ: fopen takes fopen's mode texts, a
// buffered file has a fixed 64 KiB buffer and no 5-second write-out, and every
// operation on a closed buffered file logs the assertion "m_fp".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

class QVBASE_API IQVFile : public IReferenceControl {
public:
    // Mode "w" or "a" opens for writing, creating a missing file; the file is
    // neither emptied nor positioned at its end. Other modes read an existing
    // file. Names may use "\" or "/". 0 or an error code.
    virtual QvResult fopen(const std::string& name, const std::string& mode) = 0;
    virtual QvResult fclose() = 0;
    // Origin 0 from the start, 1 from the current position, else from the end.
    virtual QvResult fseek(int64_t offset, int origin) = 0;
    virtual QvResult fflush() = 0;
    virtual int64_t fputs(const std::string& text) = 0;
    // Bytes taken (or read), -1 when refused.
    virtual int64_t fwrite(const void* data, uint32_t length) = 0;
    virtual int64_t fread(void* buffer, uint32_t length) = 0;
    // The position, -1 when refused.
    virtual int64_t ftell() = 0;
    // 1 at the end, else 0.
    virtual int feof() = 0;
    // No effect on the file; 0 or an error code.
    virtual QvResult freserved(int32_t a, int32_t b) = 0;
};

// A plain file descriptor. Operations on a closed file: fseek and fflush give
// QV_ERROR_WRONG_STATUS, fwrite and fread 0, ftell -1, feof 1.
class QVBASE_API CQVFileSimple : public IQVFile,
                                 public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CQVFileSimple();
    ~CQVFileSimple() override;

    int32_t AddReference() override;
    int32_t ReleaseReference() override;

    // QV_ERROR_ALREADY_INITIALIZED when already open; QV_ERROR_FILE_OPEN (with a WARN line) when
    // the system refuses the file. Player: assertion "!m_fp" for the second open; no
    // WARN line.
    QvResult fopen(const std::string& name, const std::string& mode) override;
    QvResult fclose() override;
    // QV_ERROR_FAILURE when the system refuses the position. Player: 0 whenever open.
    QvResult fseek(int64_t offset, int origin) override;
    QvResult fflush() override;
    int64_t fputs(const std::string& text) override;
    // Bytes the file actually took; fewer than asked when the disk is full.
    int64_t fwrite(const void* data, uint32_t length) override;
    // One read: bytes read, 0 at the end or on error.
    int64_t fread(void* buffer, uint32_t length) override;
    int64_t ftell() override;
    // Player: the C runtime's end-of-file flag (set once a read met the end).
    int feof() override;
    // Player: QV_ERROR_INVALID_ARG with the assertion "m_fp" when closed.
    QvResult freserved(int32_t a, int32_t b) override;

    virtual const std::string& GetFileName() const;
    virtual void SetBufferSize(uint32_t size);

private:
#if QVBASE_PLAYER_BUILD
    // The player's build works on a C runtime stream: the mode text is
    // fopen's own ("wb" empties the file, "ab" appends).
    std::FILE* m_fp = nullptr;  // owned; null when closed
#else
    int m_fd = -1;  // owned; -1 when closed
#endif
    std::string m_strFileName;
};

// Puts a buffer in front of a CQVFileSimple: written bytes go out when the
// buffer is full, on fflush, fseek and fclose, and on a write that comes more
// than 5 s after the last write-out. Reads are served from buffer-size reads.
class QVBASE_API CQVBufferFile : public IQVFile,
                                 public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    static constexpr int64_t kMaxBufferSize = 65536;  // bytes
    static constexpr int64_t kMinBufferSize = 1024;   // bytes

    CQVBufferFile();
    // Closes (writing out what is buffered).
    ~CQVBufferFile() override;

    int32_t AddReference() override;
    int32_t ReleaseReference() override;

    // QV_ERROR_WRONG_STATUS when already opened (also after a failed open, until fclose).
    // Player: assertion "!m_fp" for the second open; a failed open leaves
    // the file closed.
    QvResult fopen(const std::string& name, const std::string& mode) override;
    // QV_ERROR_FAILURE when buffered bytes could not all be written out; else 0.
    QvResult fclose() override;
    // QV_ERROR_FAILURE when the buffer could not be written out or the seek failed.
    QvResult fseek(int64_t offset, int origin) override;
    // QV_ERROR_FAILURE when the buffer could not be written out.
    QvResult fflush() override;
    int64_t fputs(const std::string& text) override;
    // The bytes taken: kept in the buffer or written. When a write-out falls short the bytes
    // already buffered stay (fflush and fclose report them), and the call returns how many of
    // its bytes it took, fewer than `length`; -1 when it took none or the file is closed.
    int64_t fwrite(const void* data, uint32_t length) override;
    int64_t fread(void* buffer, uint32_t length) override;
    // Read mode: the next `length` bytes when all of them are in the buffer, passed over as
    // fread would; null otherwise (fread them then). Good until the next call on the file.
    const char* TakeBuffered(uint32_t length) {
        if (!m_bReadMode || m_nFill - m_nReadPos < static_cast<int64_t>(length)) {
            return nullptr;
        }
        const char* bytes = m_buffer + m_nReadPos;
        m_nReadPos += length;
        return bytes;
    }
    // Read mode: the next `length` bytes when all of them are in the buffer, without passing
    // over them (Skip does); null otherwise.
    const char* PeekBuffered(uint32_t length) const {
        if (!m_bReadMode || m_nFill - m_nReadPos < static_cast<int64_t>(length)) {
            return nullptr;
        }
        return m_buffer + m_nReadPos;
    }
    // Passes over `length` bytes that PeekBuffered or Unread has just shown.
    void SkipBuffered(uint32_t length) { m_nReadPos += length; }
    // For a file opened for reading only (read mode is not asked again): how many buffered
    // bytes are left to read, which start at `*bytes`. One look at the window for a reader
    // that checks a whole record against it.
    int64_t Unread(const char** bytes) const {
        *bytes = m_buffer + m_nReadPos;
        return m_nFill - m_nReadPos;
    }
    int64_t ftell() override;
    int feof() override;
    QvResult freserved(int32_t a, int32_t b) override;

    virtual const std::string& GetFileName() const;
    // Taken as signed and kept within 1024..65536 bytes. Player: no effect.
    virtual void SetBufferSize(uint32_t size);

    // Replaces the clock of the 5-second rule (seconds since 1970); null
    // restores the system clock. Process-wide. Player: no such rule.
    using ClockForTesting = int64_t (*)();
    static void SetClockForTesting(ClockForTesting clock);

private:
    // Writes the buffered bytes to the file. On a short write the bytes not
    // taken stay at the front of the buffer and false is returned.
    bool WriteOut();

#if QVBASE_PLAYER_BUILD
    using InnerFile = std::FILE*;
    std::FILE* m_fp = nullptr;  // owned; null while closed (the player's build)
#else
    using InnerFile = CQVFileSimple*;
    CQvRefPtr<CQVFileSimple> m_file;  // null while closed
#endif
    // The file behind the buffer (m_fp or m_file); null while closed.
    InnerFile Inner() const;

    // What differs between the builds: the file behind the buffer and its rules. Each build
    // defines these once (the kit: qvbase/src/qvbufferfile_kit.cpp; the player:
    // PLATFORM/base/qvbufferfile_player.cpp); the buffering itself is shared.
    static const bool kPlayerBuild;
    QvResult OpenInner(const std::string& name, const std::string& mode);
    void CloseInner();
    QvResult ReservedInner(int32_t a, int32_t b);
    // The kit's 5-second rule: a write-out is noted, and a write long after the last one sends
    // the buffer out. The player has no such rule.
    void NoteWriteOut();
    void WriteOutWhenStale();
    static int64_t InnerWrite(InnerFile file, const void* data, uint32_t length);
    static int64_t InnerRead(InnerFile file, void* buffer, uint32_t length);
    static bool InnerSeek(InnerFile file, int64_t offset, int origin);
    static void InnerFlush(InnerFile file);
    static int64_t InnerTell(InnerFile file);
    static bool InnerAtEnd(InnerFile file);
    // The assertion for an operation on a closed file: the kit logs its fixed line numbers,
    // the player the shared file's own.
    static void AssertClosed(int kitLine, int playerLine);
    int64_t m_nReadPos = 0;  // next unread byte in m_buffer (read mode)
    int64_t m_nFill = 0;     // bytes in m_buffer
    bool m_bReadMode = false;
    bool m_bReadOnly = false;  // opened for reading only ("r" without "+")
    // The inner file's place while it is known (a file opened for reading only, after its
    // open, reads and seeks from the start), so that ftell asks the inner file only once
    // after any other seek; -1 when not known.
    int64_t m_nInnerPos = -1;
    int64_t m_nBufferSize = kMaxBufferSize;  // bytes of m_buffer in use
#if !QVBASE_PLAYER_BUILD
    int64_t m_nLastWriteOut = 0;  // seconds since 1970
#endif
    std::string m_strFileName;
    char m_buffer[kMaxBufferSize];
};

class QVBASE_API CQVFileFactory {
public:
    enum QV_FILE_TYPE : int32_t { QV_FILE_SIMPLE = 0, QV_FILE_BUFFER = 1 };

    // A new file with count 0 (the caller adds the first reference), or null
    // for an unknown type or when memory runs out.
    static IQVFile* CreateQVFile(QV_FILE_TYPE type);
};
