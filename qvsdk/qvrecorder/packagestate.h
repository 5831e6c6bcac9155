// Internal to qvrecorder. Where a record download keeps its unfinished package and what that
// package holds: ".qvpackage" and the output's extension in the cache folder (the extension is
// part of the package's head), and ".qvstate", one field of kStateField bytes a file: the bytes
// of that file's data in the package, right-aligned in decimal and ended by '\n'; -1, or a field
// never written, where its entry is not begun. A file streamed into the package has no other
// copy, so a later start (after a stop, a failure or a killed process) goes on from these two.
// Used on the download's network thread only; owns the state file's descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recordindex.h"

namespace qvrecorder {

// One file's field in ".qvstate". Stored: never change. A page holds a whole number of fields, so
// that a field is written by one pwrite that never crosses a page: a process killed inside a
// write that spans pages keeps the first page's bytes only, which would tear a field across the
// boundary into a number that was never saved.
inline constexpr size_t kStateField = 32;

class CPackageState {
public:
    CPackageState(const std::string& cacheFolder, const std::string& outputPath);
    ~CPackageState();  // Close()
    CPackageState(const CPackageState&) = delete;
    CPackageState& operator=(const CPackageState&) = delete;

    // Where the unfinished package is written.
    const std::string& PackagePath() const { return m_packagePath; }
    // Whether the package can be renamed from the cache folder to the output path (one file
    // system); else it is written at the output path and nothing is kept for a later start.
    bool KeptInCache() const;

    // Records that the package holds `held` bytes of file `index`'s data (-1: its entry is not
    // begun): one pwrite of that file's field on a descriptor kept open. The caller saves a
    // count only once those bytes are written, so the state never claims more than the package
    // holds. False when the file cannot be written.
    bool Save(size_t index, int64_t held);
    // What an earlier start's package holds for `files`, one count a file (-1 where its field is
    // missing, damaged or larger than the file); empty when there is no state file.
    std::vector<int64_t> Load(const std::vector<RecordFileEntry>& files) const;
    // Closes the state file; it stays for a later start.
    void Close();
    // Removes the unfinished package and its state.
    void Forget();

private:
    const std::string m_statePath;
    const std::string m_packagePath;
    const std::string m_outputPath;
    int m_fd = -1;
};

}  // namespace qvrecorder
