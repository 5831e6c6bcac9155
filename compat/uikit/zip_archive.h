// Internal to compat/uikit: a zip archive held in memory and read entry by entry. Opening reads
// only the central directory (each entry's name and where it starts); an entry is inflated when
// it is first asked for and kept for the next time, so a skin's start pays for the files its
// first window uses, not for the whole archive. Not thread-safe: its owner (the skin state)
// guards it with its mutex. Borrows the archive's bytes, which outlive it (a program resource).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <minizip/unzip.h>

namespace uikit::internal {

// Archive names: "/" separators, no leading "./" or "/", ASCII lower case.
std::string NormaliseEntryName(const std::string& name);

class ZipArchive {
public:
    enum class Read { kFound, kMissing, kBroken };

    // What inflating may hold in memory. The directory's sizes are the archive's word and a
    // small archive can inflate to gigabytes: an entry over `entryBytes`, or one that would take
    // the entries kept over `totalBytes`, is broken. A skin holds a few megabytes.
    struct Limits {
        size_t entryBytes = size_t{32} << 20;
        size_t totalBytes = size_t{128} << 20;
    };

    // Null when the bytes are no zip (no central directory, or an entry that cannot be listed).
    static std::unique_ptr<ZipArchive> Open(const void* data, size_t size, Limits limits);
    static std::unique_ptr<ZipArchive> Open(const void* data, size_t size) {
        return Open(data, size, Limits{});
    }
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The entry named `name` (any case and separators) into *bytes: kMissing when the archive
    // has no such file, kBroken when its data cannot be inflated or fails its checksum.
    Read Get(const std::string& name, std::string* bytes);

    size_t InflatedCountForTesting() const { return m_inflated; }

    // What minizip reads through: the archive's bytes and a position (one per opened stream).
    struct Source {
        const unsigned char* data;
        uLong size;
        uLong pos;
    };

private:
    struct Entry {
        unz_file_pos position{};
        uLong size = 0;        // uncompressed, in bytes, as the directory claims
        uLong compressed = 0;  // as stored, likewise
        int method = 0;        // 0 stored, else deflated
        bool inflated = false;
        std::string bytes;  // once inflated
    };

    ZipArchive(const void* data, size_t size, Limits limits);
    bool ReadDirectory();
    bool Fits(const Entry& entry) const;
    bool Inflate(Entry* entry);

    Source m_source;
    Limits m_limits;
    size_t m_inflatedBytes = 0;  // the bytes the inflated entries hold
    unzFile m_zip = nullptr;
    std::map<std::string, Entry> m_entries;  // by normalised name
    size_t m_inflated = 0;
};

}  // namespace uikit::internal
