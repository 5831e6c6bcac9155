/*
 * Finishes a downloaded package and judges one already at the output path. PutPackageInPlace syncs
 * the package's data, renames it onto the output path and syncs the output's folder, stopping at
 * the first step that fails. ClearFinishedCache then removes the cache folder's copies, the index
 * copy, the package and, last, its record. TakeUpWholePackage opens the output without following a
 * link and checks what it is. WhyNotWhole then walks the entry heads, and a whole package clears
 * the cache as the finish does. Every sync, rename and unlink goes through the table FinishCalls
 * returns.
 */
#include "packagefinish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "PLATFORM/recorder/grcontainer.h"
#include "ownfile.h"
#include "packagecalls.h"
#include "packagestate.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

// Repeats `call` while it fails with EINTR and returns its last result; errno is read only after a
// failure.
int Retried(int (*call)(int), int fd) {
    int rv;
    do {
        rv = call(fd);
    } while (rv != 0 && errno == EINTR);
    return rv;
}

// The folder part of `path` ("." for a bare name), and the name after it.
std::string FolderOf(const std::string& path) {
    // "/d/a.gr" gives "/d", "/a" gives "/" and "a" gives ".", so the folder is never empty for
    // open.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
// "/d/a.gr" gives "a.gr"; a path without a slash is its own name.
std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `sync` made on `path` opened with `flags`; false (logged) when either fails.
bool Synced(const std::string& path, int flags, int (*sync)(int)) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    const bool synced = fd >= 0 && Retried(sync, fd) == 0;
    // errno is kept before close, so the log shows the error of the open or the sync, not of
    // close.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!synced) {
        QV_LOG(QV_LOG_WARN,
               "PutPackageInPlace, can't sync " << path.c_str() << ", errno=" << error);
    }
    return synced;
}

uint32_t BigEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// Why the package open at `fd` (`size` bytes) is not whole for `outputPath` (see the header;
// `index` null: no index copy); empty when it is whole.
std::string WhyNotWhole(int fd, uint64_t size, const std::string& outputPath,
                        const std::vector<RecordFileEntry>* index) {
    // The container head is 4 bytes, or 8 when its version byte (lead[3]) is 1, with the
    // big-endian tag in bytes 4 to 7.
    unsigned char lead[8];
    if (!grcontainer::ReadAt(fd, lead, 4, 0)) {
        return "shorter than a container head";
    }
    const uint8_t version = lead[3];
    uint32_t tag = 0;
    uint64_t at = 4;
    if (version == 1) {
        if (!grcontainer::ReadAt(fd, lead + 4, 4, 4)) {
            return "shorter than a container head";
        }
        tag = BigEndian32(lead + 4);
        at = 8;
    }
    const std::string containerHead(reinterpret_cast<const char*>(lead), at);
    size_t count = 0;
    // A do-while reads at least one entry, so a file of only a container head fails as a head cut
    // short.
    do {
        const std::string entry = "entry " + std::to_string(count);
        // Checked before reading, so at most kMaxPackageEntries heads are read.
        if (count == kMaxPackageEntries) {
            return "more entries than a package holds";
        }
        unsigned char nameLength = 0;
        if (!grcontainer::ReadAt(fd, &nameLength, 1, at)) {
            return entry + "'s head is cut short";
        }
        // Reads the head again from its length byte: that byte, the name and a 4-byte big-endian
        // data length. A 5-byte name gives 10 bytes.
        std::string stored(1 + size_t{nameLength} + 4, '\0');
        if (!grcontainer::ReadAt(fd, stored.data(), stored.size(), at)) {
            return entry + "'s head is cut short";
        }
        const std::string name = stored.substr(1, nameLength);
        const uint32_t length =
            BigEndian32(reinterpret_cast<const unsigned char*>(stored.data()) + 1 + nameLength);
        std::string head;
        // The writer's head for the first entry carries the container head, so it is compared with
        // containerHead plus the stored bytes; later heads are compared with the stored bytes
        // alone.
        if (grcontainer::EntryHead(outputPath, tag, static_cast<uint8_t>(version), count == 0, name,
                                   length, &head) != QV_OK ||
            head != (count == 0 ? containerHead : std::string()) + stored) {
            return entry + "'s head is not one the writer gives";
        }
        // A negative listed size in the index is not compared with the entry's length.
        if (index != nullptr &&
            (count >= index->size() || (*index)[count].name != name ||
             ((*index)[count].size >= 0 && (*index)[count].size != int64_t{length}))) {
            return entry + " is not the index's";
        }
        // The next head follows this entry's data: at 8, a 10-byte head and 100 data bytes put it
        // at 118.
        at += stored.size() + length;
        ++count;
    } while (at < size);
    // The loop ends once at reaches size; past it, the last data runs beyond the end.
    if (at != size) {
        return "the last entry's data runs past the file's end";
    }
    if (index != nullptr && count != index->size()) {
        return "it holds " + std::to_string(count) + " of the index's " +
               std::to_string(index->size()) + " files";
    }
    return {};
}

}  // namespace

// A bare name without an extension, "a", gives ".a.qvpart" in the current folder.
std::string PartPathOf(const std::string& outputPath) {
    const std::string name = NameOf(outputPath);
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : outputPath.substr(0, slash + 1);
    return folder + "." + stem + ".qvpart" + extension;
}

bool PutPackageInPlace(const std::string& packagePath, const std::string& outputPath,
                       void (*point)(const char*)) {
    const PackageCalls calls = FinishCalls();
    if (!Synced(packagePath, O_RDONLY | O_NOFOLLOW, calls.finishDatasync)) {
        return false;
    }
    if (point != nullptr) {
        point("synced");
    }
    // rename replaces a file already at outputPath in one step, so the output path never holds a
    // partial package.
    if (calls.rename(packagePath.c_str(), outputPath.c_str()) != 0) {
        QV_LOG(QV_LOG_WARN, "PutPackageInPlace, can't rename file=" << packagePath.c_str() << " to "
                                                                    << outputPath.c_str()
                                                                    << ", errno=" << errno);
        return false;
    }
    // The new name is on the disk once the folder that holds it is synced.
    if (!Synced(FolderOf(outputPath), O_RDONLY | O_DIRECTORY, calls.finishFsync)) {
        return false;
    }
    if (point != nullptr) {
        point("placed");
    }
    return true;
}

// Unlink results are ignored: a file already gone leaves nothing to do.
void ClearFinishedCache(const std::string& cacheFolder, const std::vector<RecordFileEntry>& files,
                        CPackageState& state) {
    const PackageCalls calls = FinishCalls();
    for (const auto& file : files) {
        calls.unlink((cacheFolder + "/" + file.name).c_str());
    }
    calls.unlink((cacheFolder + "/" + kIndexCopy).c_str());
    // The state is closed before its package and record are unlinked.
    state.Close();
    calls.unlink(state.PackagePath().c_str());
    // Last: while the package was not known to be in place, a start went on from its record.
    calls.unlink(state.StatePath().c_str());
}

bool TakeUpWholePackage(const std::string& cacheFolder, const std::string& outputPath) {
    const int fd =
        ::open(outputPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A missing output is the usual case and is not logged.
    if (fd < 0) {
        if (errno != ENOENT) {
            QV_LOG(QV_LOG_INFO, "TakeUpWholePackage, file="
                                    << outputPath.c_str()
                                    << " can't be read without following a link, errno=" << errno);
        }
        return false;
    }
    std::vector<RecordFileEntry> files;
    // When the index copy is missing, empty or fails to parse, the package is checked by its own
    // heads only.
    const std::string indexCopy = ReadOwnFile(cacheFolder + "/" + kIndexCopy, kMaxIndexBytes);
    const bool withIndex = !indexCopy.empty() && ParseRecordIndex(indexCopy, &files) == QV_OK;
    // Cleared because a failed parse may leave entries, and `files` also names the copies
    // ClearFinishedCache removes.
    if (!withIndex) {
        files.clear();
    }
    std::string why;
    // fstat on the opened descriptor checks the same file that WhyNotWhole reads, not whatever the
    // path names later.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_nlink != 1) {
        why = "it is not a regular file of the user's own with one name";
    } else {
        why = WhyNotWhole(fd, static_cast<uint64_t>(info.st_size), outputPath,
                          withIndex ? &files : nullptr);
    }
    ::close(fd);
    if (!why.empty()) {
        QV_LOG(QV_LOG_INFO,
               "TakeUpWholePackage, file=" << outputPath.c_str() << " is not a whole package ("
                                           << why.c_str() << "): the recording is downloaded");
        return false;
    }
    // The state is made only so that ClearFinishedCache can close and remove its package and
    // record.
    CPackageState state(cacheFolder, outputPath);
    ClearFinishedCache(cacheFolder, files, state);
    QV_LOG(QV_LOG_INFO, "TakeUpWholePackage, file="
                            << outputPath.c_str() << " is a whole package ("
                            << static_cast<int64_t>(info.st_size) << " bytes, checked "
                            << (withIndex ? "against the index copy" : "by its own heads")
                            << "): taken up, nothing is fetched");
    return true;
}

}  // namespace qvrecorder
