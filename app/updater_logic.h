// The updater's decisions as plain functions over plain records: the settings it runs with,
// what a finished download turns into (sign-in, the failure box, or the install command), the
// checksum's address and text, the progress percentage and the install command's start
// request. Stateless except the process-wide settings (set on the UI thread at start-up or by a
// test before the download starts; copied by each download). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A downloaded update smaller than this many bytes is an error page or a cut transfer, never
// the installer.
inline constexpr int64_t kMinUpdateFileBytes = 10241;
// The most a published checksum file may hold, in bytes.
inline constexpr size_t kMaxChecksumFileBytes = 4096;
// The most an update package may hold, in bytes: a server that sends more is refused before it
// fills the disk.
inline constexpr int64_t kMaxUpdateFileBytes = int64_t{1} << 30;

struct UpdaterSettings {
    // A PEM bundle of trusted certificates in place of the system's; empty: the system's.
    // Peer and host verification are always on.
    std::string caFile;
    long connectTimeoutSeconds = 60;
    // The program (an absolute path) and its first arguments that install a verified update
    // package; the package's path is appended as the last argument. Split by the Windows
    // command-line rules. Empty: no update can be installed (the failure box is shown).
    std::wstring installCommand;
    // The hosts (lower case) an update package may come from, over https only; empty: none.
    std::vector<std::string> packageHosts;
    // Bytes beyond this end the package transfer as a failed write.
    int64_t maxPackageBytes = kMaxUpdateFileBytes;
};

void SetUpdaterSettings(UpdaterSettings settings);
UpdaterSettings GetUpdaterSettings();
// Section "update" of the INI file: "installCommand" and "caFile"; absent keys keep the
// defaults. The package hosts are those of the service domain table.
UpdaterSettings ReadUpdaterSettings(const std::wstring& iniFile);
// The host (lower case, without port) of every address of the service domain table.
std::vector<std::string> ServiceDomainHosts();
// True when `address` may be fetched as the update package: "https://" (any case), no user
// information, and a host that is one of `hosts`. Checked before any request is made.
bool UpdateAddressAllowed(std::string_view address, const std::vector<std::string>& hosts);

// How the published checksum compared with the downloaded file.
enum class UpdateChecksum {
    kNotChecked,  // the download itself was already unusable
    kMissing,     // not published, unreadable, or not a SHA-256 text
    kMismatch,
    kMatch,
};

// What the download thread hands the window with its end message.
struct UpdateTransferResult {
    bool transferred = false;  // libcurl reported success
    bool aborted = false;      // stopped by the window going away
    bool writeFailed = false;  // the target could not be created, written or closed
    bool tooLarge = false;     // the package went beyond the settings' size bound
    long httpStatus = 0;       // 0 when no reply came
    int64_t fileBytes = -1;    // bytes on disk after the transfer; -1 when unknown
    UpdateChecksum checksum = UpdateChecksum::kNotChecked;
    std::string error;  // libcurl's message when the transfer failed
};

enum class UpdateEnd {
    kSignIn,   // the transfer failed: the old version goes on with the sign-in window
    kFailed,   // the failure box and the web site, then the old version goes on with sign-in
    kInstall,  // the verified package goes to the install command, and the client ends
};

// (1) a failed transfer falls back to sign-in; (2) a package beyond the size bound or a local
// write failure, (3) a reply that is
// not 2xx, (4) a file below kMinUpdateFileBytes, (5) a checksum that is missing or does not
// match, or (6) no install command is a failure; else the package is installed. `why` (may be
// null) receives a short English reason for the log.
UpdateEnd DecideUpdateEnd(const UpdateTransferResult& result, bool haveInstallCommand,
                          std::string* why = nullptr);

// True when the transfer's checksum is worth fetching: transferred, written, 2xx, and big
// enough.
bool UpdateWorthVerifying(const UpdateTransferResult& result);

// The checksum's address: ".sha256" appended to the address's path (before any "?" or "#").
std::string ChecksumAddressFor(std::string_view address);
// The digest of a checksum text: its first word, which must be 64 hexadecimal digits (either
// case); returned in lower case. Nothing for any other text.
std::optional<std::string> ParseChecksumText(std::string_view text);
// The lower-case hexadecimal SHA-256 of the file's bytes; nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);
// Removes a package that will not be installed (refused, cut short or abandoned): only a
// verified package stays in the update folder until it is installed. Only a regular file is
// removed (the target may name a device or a link). Logs a failure.
void RemoveRefusedPackage(const std::string& path);

// The progress percentage (downloaded ÷ total × 100, truncated) or -1 when either is 0 or less
// (the server gave no length).
int UpdatePercent(int64_t downloaded, int64_t total);

// The install command's program and parameters for the package (the package quoted as one
// argument after the command's own). False for an empty command.
bool BuildInstallLaunch(std::wstring_view command, std::wstring_view package,
                        std::wstring* program, std::wstring* parameters);
