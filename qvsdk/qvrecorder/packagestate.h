// Internal to qvrecorder. Where a record download keeps its unfinished package and what that
// package holds: ".qvpackage" and the output's extension in the cache folder (the extension is
// part of the package's head), and ".qvstate", the record of what the package holds. A file
// streamed into the package has no other copy, so a later start (after a stop, a failure or a
// killed process) goes on from these two, taking of the package only what it finds on disk.
// The state file and the package are opened only as files of the user's own with one name
// (ownfile.h): anything else under the state's name is set aside, and the package is then taken
// up as without a record; anything else under the package's, and it is made new.
// Used on the download's network thread only; owns the state file's descriptor.
//
// The record is a row of fields of kStateField bytes (stored: never change):
//   field i (one a file, in the index's order): the bytes of file i's data in the package,
//     right-aligned in decimal and ended by '\n'; -1, or a field never written, where its entry
//     is not begun;
//   then, for each file in turn, one field a piece of kCheckedPiece bytes of its data (the last
//     piece may be shorter): the bytes of that piece counted and the CRC-32 of them as stored
//     in the package (enciphered), "LENGTH CRC\n" (length right-aligned in decimal, the CRC in
//     eight lowercase hex digits).
// A record written before the pieces' fields were kept ends after the counts: its counts check
// nothing, so its files are fetched again from their start (their lengths alone would take a
// package zeroed or damaged inside for a whole one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recordindex.h"


namespace qvrecorder {

// One field of ".qvstate". A page holds a whole number of fields, so that a field is written
// by one pwrite that never crosses a page: a process killed inside a write that spans pages
// keeps the first page's bytes only, which would tear a field across the boundary into a
// number that was never saved.
inline constexpr size_t kStateField = 32;
// The bytes of a file's data one checksum covers, from the data's start: a write batch's size.
// Stored: never change (a record's pieces are found by it).
inline constexpr int64_t kCheckedPiece = 1 << 20;

// What the package holds of one file's data: how many bytes and the CRC-32 of each piece of
// them as stored (enciphered), which a later start reads back to check those bytes.
struct HeldBytes {
    int64_t count = -1;          // -1: the entry's head is not written
    std::vector<uint32_t> sums;  // one a piece begun; the last covers the piece's bytes held
    // The entry's head is written and none of its data.
    void Begin() {
        count = 0;
        sums.clear();
    }
    // `length` bytes, as written into the package, follow the bytes held.
    void Append(const unsigned char* stored, size_t length);
};

// The checksum a piece's field keeps of `length` bytes as stored (CRC-32).
uint32_t PieceChecksum(const unsigned char* stored, size_t length);

class CPackageState {
public:
    CPackageState(const std::string& cacheFolder, const std::string& outputPath);
    ~CPackageState();  // Close()
    CPackageState(const CPackageState&) = delete;
    CPackageState& operator=(const CPackageState&) = delete;

    // Where the unfinished package is written.
    const std::string& PackagePath() const { return m_packagePath; }
    // Where its record is kept.
    const std::string& StatePath() const { return m_statePath; }
    // Whether the package can be renamed from the cache folder to the output path (one file
    // system); else it is written at the output path and nothing is kept for a later start.
    bool KeptInCache() const;

    // Fixes where the record keeps the pieces of `files` (every size known) and forgets which
    // fields this object wrote. Before Recorded and Save.
    void Layout(const std::vector<RecordFileEntry>& files);
    // Records what the package holds of file `index`'s data (count -1: its entry is not
    // begun): its count field, then the fields of its pieces changed since this object last
    // saved it, each by one pwrite on a descriptor kept open. The caller saves a count only
    // once the package's bytes it covers are synced to the disk, so the record never claims a
    // byte that a machine crash could lose. False when the file cannot be written.
    bool Save(size_t index, const HeldBytes& held);
    // The counts an earlier start recorded for `files`, unchecked (-1 where a field is missing,
    // damaged or larger than the file); empty when there is no state file.
    std::vector<int64_t> Load(const std::vector<RecordFileEntry>& files) const;
    // What the record says the package holds of each file, for the recorded `counts` (Load's),
    // before a byte of the package is read: each count as far as the fields of its pieces
    // describe it (0 where none does, as in a record written before they were kept). The
    // package's bytes are checked against these (packagecheck.h). After Layout.
    std::vector<HeldBytes> Recorded(const std::vector<int64_t>& counts) const;
    // The unfinished package an earlier start left, open for reading and writing (the caller
    // owns the descriptor): only a file of the user's own with one name (ownfile.h
    // ReopenOwnFile). -1 when there is none, or when something else had its name (then set
    // aside: the package is made new).
    int ReopenPackage() const;
    // Closes the state file; it stays for a later start.
    void Close();
    // Removes the unfinished package (whatever has its name is set aside) and its state.
    void Forget();

private:
    bool WriteField(size_t field, const char* text);
    // What the record's fields say of file `index`'s data (counted `count` >= 0).
    HeldBytes RecordedFile(int fd, size_t index, int64_t count) const;

    const std::string m_statePath;
    const std::string m_packagePath;
    const std::string m_outputPath;
    int m_fd = -1;
    std::vector<size_t> m_firstPieceField;  // of each file, by Layout
    std::vector<int64_t> m_saved;           // each file's count this object last saved; -1 none
};

}  // namespace qvrecorder
