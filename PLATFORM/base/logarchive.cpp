// The player's log archives. The entry is deflated and enciphered here and
// handed to minizip raw: Debian's minizip is built without encryption (it
// flags an entry as enciphered but writes no encryption header), so the
// traditional cipher is applied by hand (zipcrypto.h).
#include "base/logarchive.h"
#include "base/zipcrypto.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <minizip/zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qvbase/src/logpolicy.h"
#include "qvbase/src/processpath.h"
#include "qvbase/configreader.h"

namespace {

constexpr char kDefaultPassword[] = "7514.RMWQ#pelvan.qzx";
constexpr int64_t kArchiveLifetime = 86400;  // seconds
// Archives kept whatever their age: each start of the player leaves one (two after a crash), so
// a day of many starts would otherwise fill the program folder.
constexpr size_t kArchivesKept = 10;
constexpr size_t kChunk = 65536;             // bytes read, deflated and enciphered at a time

// Filled once (LoadLogArchiveSettings); plain storage, because the archiving
// at process exit may run after the C++ objects of other files are gone.
// std::mutex has a constant constructor and nothing to destroy here, like the flag.
std::mutex g_settingsMutex;
std::atomic<bool> g_settingsLoaded{false};
std::atomic<bool> g_oldArchivesSwept{false};
char g_password[128] = "";

std::atomic<ArchiveClockForTesting> g_clock{nullptr};

int64_t NowSeconds() {
    const ArchiveClockForTesting clock = g_clock.load();
    return clock != nullptr ? clock() : static_cast<int64_t>(::time(nullptr));
}

class CFileCloser {
public:
    explicit CFileCloser(FILE* file) : m_file(file) {}
    ~CFileCloser() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;
    FILE* get() const { return m_file; }

private:
    FILE* m_file;
};

// CRC-32 and length of the whole file: the encryption header needs the CRC
// before the first enciphered byte is written.
bool Digest(FILE* file, uLong* crc, uint64_t* length) {
    std::vector<unsigned char> buffer(kChunk);
    *crc = crc32(0, nullptr, 0);
    *length = 0;
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        *crc = crc32(*crc, buffer.data(), static_cast<uInt>(got));
        *length += got;
    }
    return std::ferror(file) == 0;
}

zip_fileinfo EntryInfo(FILE* file) {
    zip_fileinfo info{};
    struct stat status;
    tm local{};
    if (::fstat(::fileno(file), &status) == 0 &&
        ::localtime_r(&status.st_mtime, &local) != nullptr) {
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
    return info;
}

// Deflates the rest of `file`, enciphers the output and writes it into the
// open entry. `length` gets the bytes read.
bool WriteDeflated(zipFile zip, FILE* file, CZipCrypto& cipher, uint64_t* length) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    // On the heap: the log may archive on a thread with a small stack.
    std::vector<unsigned char> in(kChunk);
    std::vector<unsigned char> out(kChunk);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    *length = 0;
    while (ok && flush != Z_FINISH) {
        const size_t got = std::fread(in.data(), 1, in.size(), file);
        if (std::ferror(file) != 0) {
            ok = false;
            break;
        }
        *length += got;
        flush = std::feof(file) != 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(got);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            const unsigned produced = static_cast<unsigned>(out.size() - stream.avail_out);
            cipher.Encrypt(out.data(), produced);
            if (produced > 0 && zipWriteInFileInZip(zip, out.data(), produced) != ZIP_OK) {
                ok = false;
                break;
            }
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok;
}

// Writes the archive `zipPath` holding `logPath` as its one entry `entryName`.
bool WriteArchive(const std::string& zipPath, const std::string& logPath,
                  const std::string& entryName) {
    CFileCloser log(std::fopen(logPath.c_str(), "rbe"));
    uLong crc = 0;
    uint64_t length = 0;
    if (log.get() == nullptr || !Digest(log.get(), &crc, &length)) {
        return false;
    }
    std::rewind(log.get());
    const zip_fileinfo info = EntryInfo(log.get());

    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return false;
    }
    // The deflated size may pass the plain size a little: leave a margin.
    const int zip64 = length >= 0xFFFF0000u ? 1 : 0;
    // raw = 1: the bytes handed over are already deflated and enciphered.
    // flagBase 1 marks the entry as enciphered.
    bool ok = zipOpenNewFileInZip4_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, 0, 1, zip64) == ZIP_OK;
    if (ok) {
        CZipCrypto cipher(g_password);
        // Ten random bytes, then the two high bytes of the CRC, by which a
        // reader tells a wrong password.
        unsigned char header[CZipCrypto::kHeaderSize];
        uint64_t deflated = 0;
        ok = cipher.MakeHeader(header, static_cast<uint32_t>(crc)) &&
             zipWriteInFileInZip(zip, header, sizeof header) == ZIP_OK &&
             WriteDeflated(zip, log.get(), cipher, &deflated) &&
             deflated == length;  // the file must not have changed between the passes
        ok = zipCloseFileInZipRaw64(zip, length, crc) == ZIP_OK && ok;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// "%Y_%m_%d_%I_%M_%S" of the log's local time (12-hour clock, no AM/PM).
std::string ArchiveStamp() {
    const CLogWrapper::CLocalTime now = qvbase::LogLocalNow();
    tm fields{};
    fields.tm_year = now.year - 1900;
    fields.tm_mon = now.month - 1;
    fields.tm_mday = now.day;
    fields.tm_hour = now.hour;
    fields.tm_min = now.minute;
    fields.tm_sec = now.second;
    char stamp[64];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%I_%M_%S", &fields);
    return std::string(stamp, length);
}

bool EndsWithNoCase(const char* name, const char* suffix) {
    const size_t length = std::strlen(name);
    const size_t suffixLength = std::strlen(suffix);
    return length >= suffixLength && strcasecmp(name + length - suffixLength, suffix) == 0;
}

}  // namespace

void LoadLogArchiveSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_settingsLoaded.load()) {
        return;
    }
    g_settingsLoaded.store(true);
    {
        CConfigReader::GetStringParam(kLogArchiveSection, kLogArchivePasswordKey, g_password,
                                      sizeof g_password, kDefaultPassword);
        if (g_password[0] == '\0') {
            std::snprintf(g_password, sizeof g_password, "%s", kDefaultPassword);
        }
    }
}

void ForgetLogArchiveSettingsForTesting() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settingsLoaded.store(false);
    g_oldArchivesSwept.store(false);
}

QvResult ArchiveLogFile(const std::string& path, bool crashed) {
    const std::string logPath = qvbase::ToDiskPath(path);
    struct stat status;
    if (::stat(logPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return QV_ERROR_NOT_FOUND;
    }
    LoadLogArchiveSettings();
    // The extension is cut at the last '.' of the file name, never of a folder.
    const size_t dot = logPath.find_last_of('.');
    const size_t slash = logPath.find_last_of('/');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasExtension ? logPath.substr(0, dot) : logPath;
    const std::string stem = base + ArchiveStamp() + (crashed ? "crash" : "");
    const std::string zipPath = stem + ".zip";
    if (!WriteArchive(zipPath, logPath, qvbase::FileNamePart(logPath))) {
        ::unlink(zipPath.c_str());  // a half-written archive is no archive
        return QV_ERROR_FAILURE;
    }
    ::unlink(logPath.c_str());
    // rename replaces an archive of the same name and second.
    if (::rename(zipPath.c_str(), (stem + ".tra").c_str()) != 0) {
        return QV_ERROR_FAILURE;
    }
    return QV_OK;
}

int DeleteOldLogArchives(const std::string& folder) {
    if (folder.empty()) {
        return 0;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    const int64_t now = NowSeconds();
    int removed = 0;
    struct Kept {
        int64_t written;
        std::string path;
    };
    std::vector<Kept> kept;
    while (const dirent* entry = ::readdir(dir)) {
        if (!EndsWithNoCase(entry->d_name, ".tra")) {
            continue;
        }
        std::string path = folder + (folder.back() == '/' ? "" : "/") + entry->d_name;
        struct stat status;
        // lstat: a link named "*.tra" is not an archive of ours.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const auto written = static_cast<int64_t>(status.st_mtime);
        if (now - written > kArchiveLifetime) {
            removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
        } else {
            kept.push_back({written, std::move(path)});
        }
    }
    ::closedir(dir);
    if (kept.size() > kArchivesKept) {
        // Newest first; the same second goes by name, so that the outcome does not depend on
        // the order the folder lists them in.
        std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
            return a.written != b.written ? a.written > b.written : a.path > b.path;
        });
        for (size_t i = kArchivesKept; i < kept.size(); ++i) {
            removed += ::unlink(kept[i].path.c_str()) == 0 ? 1 : 0;
        }
    }
    return removed;
}

int DeleteOldLogArchivesOncePerProcess(const std::string& folder) {
    if (g_oldArchivesSwept.exchange(true)) {
        return 0;
    }
    return DeleteOldLogArchives(folder);
}

void SetArchiveClockForTesting(ArchiveClockForTesting clock) {
    g_clock.store(clock);
}
