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

    // Null when the bytes are no zip (no central directory, or an entry that cannot be listed).
    static std::unique_ptr<ZipArchive> Open(const void* data, size_t size);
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
        uLong size = 0;  // uncompressed, in bytes
        bool inflated = false;
        std::string bytes;  // once inflated
    };

    ZipArchive(const void* data, size_t size);
    bool ReadDirectory();
    bool Inflate(Entry* entry);

    Source m_source;
    unzFile m_zip = nullptr;
    std::map<std::string, Entry> m_entries;  // by normalised name
    size_t m_inflated = 0;
};

}  // namespace uikit::internal
