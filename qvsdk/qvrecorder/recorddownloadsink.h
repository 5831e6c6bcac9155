// What a record download (recorddownload.h) reports to its caller: its start, progress, end or
// failure, and the check of what an earlier start left. Called on the download's network
// thread; the caller owns the sink and keeps it until IRecordDownload::Stop returns.
#pragma once

#include <string>

class IRecordDownloadSink {
public:
    // On the network thread. type 0 begun; 1 running with `percent` (0..99); 2 finished
    // (percent 100); 3 failed with `error` (the kit's code); 4 checking what an earlier start
    // left, `percent` (0..100) of it read back (the transfer may run meanwhile: its percent
    // comes again as type 1 when the check ends). `trackId` lives for the call.
    virtual void OnProcess(const std::string* trackId, int type, int percent, int error) = 0;

protected:
    ~IRecordDownloadSink() = default;
};
