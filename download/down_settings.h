// Settings of the download engine's HTTP transfers and its free-space check. The client runs
// with the defaults; a test (or its child program) sets them before its first download. Every
// transfer copies them when it starts, so a change applies to later transfers only. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace oxla_download {

struct TransferSettings {
    // A PEM bundle of trusted certificates in place of the system's; empty: the system's.
    // Peer and host verification are always on.
    std::string caFile;
    long connectTimeoutSeconds = 60;
    // A transfer that moves less than 1 byte per second for this long fails (the student
    // resumes it); 0 turns the check off.
    long lowSpeedTimeSeconds = 5;
    // A size probe (ProbeFileSize, a HEAD request) at most this long. The queue's first
    // downloads ask for none: their transfer's reply gives the size.
    long probeTimeoutSeconds = 30;
    // A file whose total nobody told (no length, no recorded size) never grows past this many
    // bytes, nor past the free space at the target less kUnknownLengthReserve: the transfer
    // stops there and fails. 0 or less: kUnknownLengthCeiling.
    int64_t unknownLengthCap = 0;
};

// The default bound of a file of unknown size: far above any course file, far below a disk.
inline constexpr int64_t kUnknownLengthCeiling = int64_t{4} * 1024 * 1024 * 1024;
// What the free-space bound of an unknown-length body leaves free on the disk.
inline constexpr int64_t kUnknownLengthReserve = 64 * 1024 * 1024;

void SetTransferSettings(TransferSettings settings);
TransferSettings GetTransferSettings();

// The free bytes where `path` (UTF-8, a file path) would be written; -1 when they cannot be
// found out.
using FreeSpaceProbe = std::function<int64_t(const std::string& path)>;
// Replaces the probe (empty: the file system's answer again).
void SetFreeSpaceProbeForTesting(FreeSpaceProbe probe);

}  // namespace oxla_download

// The free bytes of the file system that holds `path`'s folder (or the probe set for testing);
// -1 when the folder cannot be examined. Logs the folder at verbose. Any thread.
int64_t getDeskResidue(const std::string& path);
