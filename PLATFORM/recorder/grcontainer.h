// The recording package container (".gr"): a header and a flat list of named entries whose data
// is enciphered with a key derived from the header and the first entry. CGRFile packs files into
// a new container, CGRFileReader unpacks one into a folder. Each object is single-use and used
// by one thread (its creator); nothing is shared between objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvbase/qvresult.h"

// Entries one package may hold. A recording folder has its index, its stream segments and the
// pictures of its documents: a few hundred files for a long class. Past this a package is
// refused whole, before anything is written (a small container of millions of empty entries
// would otherwise cost minutes and memory for each).
inline constexpr size_t kMaxPackageEntries = 16384;

// Writes one container. Init (or AddFolder) fixes the file; each AddFile appends one entry and
// closes the file again. A failed AddFile removes the container, so a half-written one is
// never left behind.
class CGRFile {
public:
    CGRFile() = default;
    ~CGRFile();
    CGRFile(const CGRFile&) = delete;
    CGRFile& operator=(const CGRFile&) = delete;

    // QV_ERROR_INVALID_ARG empty name; QV_ERROR_WRONG_STATUS already initialised; else 0. Writes
    // nothing yet.
    QvResult Init(const std::string& strSaveFileName, uint32_t tag, uint8_t version);
    // Appends the file at `path` as one entry named after its base name. QV_ERROR_WRONG_STATUS
    // before Init; QV_ERROR_FAILURE the file cannot be read or the container written, or the
    // container name has no '.'; QV_ERROR_INVALID_ARG a name of 256 bytes or more (a first name
    // that does not fit the 128-byte head), or a file over 0xFFFFFFFF bytes.
    QvResult AddFile(const std::string& path);
    // Packs every file of `folder`, in name order, into a new container `strSaveFileName`
    // (replaced when it exists). QV_ERROR_NOT_IMPLEMENTED the folder holds a sub-folder or
    // something not a file; QV_ERROR_NOT_FOUND it holds no file or cannot be read; else as Init and
    // AddFile. On failure no container is left.
    QvResult AddFolder(const std::string& strSaveFileName, const std::string& folder, uint32_t tag,
                       uint8_t version);
    void Close();

    // Asked before each 64 KiB piece of an entry is written, on AddFile's thread; false stops
    // the packing there: AddFile fails with QV_ERROR_NOT_AVAILABLE and the container is removed, as
    // for any failure. Set before AddFile; none (the default) never stops.
    void SetKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }

private:
    QvResult WriteEntry(const std::string& path, const std::string& name, uint64_t length);

    std::string m_key;  // empty until the first entry is written
    std::vector<unsigned char> m_keyStream;  // one piece's key stream, made with m_key
    std::string m_strFileName;
    uint32_t m_tag = 0;
    uint8_t m_version = 0;
    std::function<bool()> m_keepGoing;
};

// The plan of one entry of a container written by CGRPlacedFile: its name and data length.
struct GREntryPlan {
    std::string name;
    uint64_t length = 0;
};

// Writes a container whose entries' names and lengths are all known before their data: every
// entry's head and data then have a fixed place, so they can be written in any order and from
// several threads at once (data as it arrives, a piece at a time), and the finished file is byte
// for byte the one CGRFile writes for the same files in the same order. Create and Close run on
// the owner's thread; the Write and read calls on any thread, between them.
class CGRPlacedFile {
public:
    CGRPlacedFile() = default;
    ~CGRPlacedFile();  // Close(false)
    CGRPlacedFile(const CGRPlacedFile&) = delete;
    CGRPlacedFile& operator=(const CGRPlacedFile&) = delete;

    // Plans the entries and creates the file at `path` (replacing one there). False when CGRFile
    // would refuse these entries (no entry, more than kMaxPackageEntries, a name or length a
    // head cannot hold, a container name without a two- or three-letter extension) or the file
    // cannot be made; nothing is left behind then.
    bool Create(const std::string& path, uint32_t tag, uint8_t version,
                const std::vector<GREntryPlan>& entries);
    // Plans the same entries over the package at `path`, open for reading and writing at `fd`
    // (one an unfinished download began with Create for the same path and entries; the caller
    // opened it and checked what it is), and goes on writing it: nothing there is removed or
    // cut. Takes `fd`, which is closed when this fails. False as Create.
    bool Reopen(int fd, const std::string& path, uint32_t tag, uint8_t version,
                const std::vector<GREntryPlan>& entries);
    // Writes entry `index`'s head (the bytes in front of its data). 0, or 10001.
    QvResult WriteHead(size_t index) const;
    // Where entry `index`'s data starts in the file (bytes); 0 for an entry not planned.
    uint64_t DataOffset(size_t index) const;
    // Whether the file holds entry `index`'s head in its place, byte for byte.
    bool HeadInPlace(size_t index) const;
    // Reads `length` bytes of entry `index`'s data, as stored (enciphered), that start `offset`
    // bytes into it. False for bytes past the entry's end or past the file's end, or a failed
    // read.
    bool ReadStored(size_t index, uint64_t offset, unsigned char* out, size_t length) const;
    // Enciphers in place `length` bytes of entry `index`'s data that start `offset` bytes into it,
    // and writes them. QV_ERROR_INVALID_ARG for bytes past the entry's end; QV_ERROR_FAILURE the
    // write failed.
    QvResult WriteData(size_t index, uint64_t offset, unsigned char* data, size_t length) const;
    // Writes entry `index` whole (head and data) from the file at `path`, which must hold exactly
    // the planned length (else QV_ERROR_FAILURE). `keepGoing` (may be empty) is asked before each
    // 64 KiB piece; false stops with 10009.
    QvResult WriteEntryFrom(size_t index, const std::string& path,
                            const std::function<bool()>& keepGoing) const;
    // Closes the file, removing it unless `keep`. True when the file was kept (a file that
    // could not be closed cleanly is removed). Write calls must have ended.
    bool Close(bool keep);

private:
    // Lays the entries out and derives the key stream; false when CGRFile would refuse them.
    bool Plan(const std::string& path, uint32_t tag, uint8_t version,
              const std::vector<GREntryPlan>& entries);

    std::string m_path;
    int m_fd = -1;
    std::vector<std::string> m_heads;
    std::vector<uint64_t> m_headOffsets;
    std::vector<uint64_t> m_lengths;
    std::vector<unsigned char> m_keyStream;  // one piece's key stream
};

// One entry of an open container: its name, where its data starts and how long it is (bytes).
struct GRFileInfo {
    std::string name;
    uint64_t offset = 0;
    uint32_t length = 0;
};

// Reads one container. Open lists the entries; SaveFile2Path writes one of them out.
class CGRFileReader {
public:
    CGRFileReader() = default;
    ~CGRFileReader();
    CGRFileReader(const CGRFileReader&) = delete;
    CGRFileReader& operator=(const CGRFileReader&) = delete;

    // QV_ERROR_INVALID_ARG empty name or no such file; QV_ERROR_WRONG_STATUS already open;
    // QV_ERROR_FAILURE not a ".gr" container, a damaged head, an entry name that is not a bare file
    // name, or more than kMaxPackageEntries entries. A last entry header cut short is dropped.
    QvResult Open(const std::string& strFileName);
    // Opens the container and writes every entry into `folder`; the first failure is returned
    // (entries after it are not written).
    QvResult Parse2Path(const std::string& strFileName, const std::string& folder);
    // Writes one listed entry into `folder` (an existing file there is replaced; a symbolic
    // link is not followed). QV_ERROR_INVALID_ARG null entry; QV_ERROR_WRONG_STATUS not open;
    // QV_ERROR_FAILURE any read or write failure, after which the output file is removed.
    QvResult SaveFile2Path(const GRFileInfo* pFileInfo, const std::string& folder);
    void Close();

    const std::vector<std::unique_ptr<GRFileInfo>>& Entries() const { return m_entries; }
    uint32_t Tag() const { return m_tag; }

private:
    QvResult ListEntries(FILE* file, const std::string& head);

    std::string m_key;
    std::vector<unsigned char> m_keyStream;  // one piece's key stream, made by the first save
    std::string m_strFileName;
    std::vector<std::unique_ptr<GRFileInfo>> m_entries;
    uint32_t m_tag = 0;
};

// 1 when the file starts with the header of a container of `extension` (null: the path's own
// extension; a leading '.' is skipped; letters compared as given), else 0. With `tag` given, a
// version-1 container's tag is stored there (0 for version 0); a version-1 header without its
// four tag bytes is not a container.
int IsGRFile(const std::string& strGRFile, const char* extension, uint32_t* tag);

namespace grcontainer {

// The bytes CGRFile writes in front of an entry's data: for the first entry (`first`) the
// container's head (the lower-case extension of the name `container`, the version and, from version
// 1, the tag), then the name's length, the name and the data length. 0; QV_ERROR_INVALID_ARG a name
// that is empty or of 256 bytes or more, data over 0xFFFFFFFF bytes or a first head over 128 bytes;
// QV_ERROR_FAILURE a container name without a two- or three-letter extension.
QvResult EntryHead(const std::string& container, uint32_t tag, uint8_t version, bool first,
                   const std::string& name, uint64_t length, std::string* head);

// Reads `length` bytes of `fd` at `offset`, again after EINTR and short reads; false when a
// read fails or the file ends first. Any thread.
bool ReadAt(int fd, void* out, size_t length, uint64_t offset);

}  // namespace grcontainer

// True when `name` can be written as a file directly inside a folder: not empty, not "." or
// "..", and free of '/', '\\', ':' and NUL.
bool IsBareFileName(const std::string& name);
