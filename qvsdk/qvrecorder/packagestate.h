// Internal to qvrecorder. Where a record download keeps its unfinished package and what that
// package holds: ".qvpackage" and the output's extension in the cache folder (the extension is
// part of the package's head), and ".qvstate", one fixed-width number a file: the bytes of that
// file's data in the package, -1 where its entry is not begun. A file streamed into the package
// has no other copy, so a later start (after a stop, a failure or a killed process) goes on from
// these two. Used on the download's network thread only; owns the state file's descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recordindex.h"

namespace qvrecorder {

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

    // Records how much of each file the package holds: one pwrite over the last save on a
    // descriptor kept open (opening, cutting and closing the file at every MiB cost a fifth of
    // a download's time on ext4). False when the file cannot be written.
    bool Save(const std::vector<int64_t>& held);
    // What an earlier start's package holds for `files`; empty when there is no state or it does
    // not fit them.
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
