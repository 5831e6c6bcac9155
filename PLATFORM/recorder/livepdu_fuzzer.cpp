// Fuzz harness of the live recording's PDU decoding: each input is a sequence of module PDUs
// (and raw media) delivered through the scriptable conference to a fresh recorder data sink,
// whose recording is then stopped and removed. Input records: one selector byte (its value
// modulo 8 picks session 1, 2, 3, 6, 7 or 19, or audio or video handed to the sink directly),
// a 16-bit little-endian length, then that many bytes (fewer at the input's end). Besides
// crashes, hangs and sanitizer reports it stops on a broken promise: a recording ended without
// a target leaves no folder behind. One thread.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "PLATFORM/flash/testing/fuzzsupport.h"
#include "liveconference_fake.h"
#include "recorderdatasink.h"

namespace {

std::string g_folder;  // the harness's own temporary folder

constexpr uint32_t kSessions[] = {1, 2, 3, 6, 7, 19};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program folder is the harness's own, and its log is off.
    g_folder = flash_fuzz::SetUpQuietHomeOrAbort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_folder.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    livetest::FakeConference conference;
    conference.SetPageData(7, 1, "page");
    uint32_t tick = 100000;
    CRecorderDataSink::Options options;
    options.folder = g_folder + "/live";
    options.clock.tickMs = [&tick] { return tick; };
    options.clock.wallSeconds = [&tick] { return 1700000000 + tick / 1000; };
    options.clock.random = [] { return 7u; };
    {
        CRecorderDataSink sink(options);
        FUZZ_CHECK(sink.Init(&conference, 0) == QV_OK);
        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t selector = data[at] % 8;
            size_t length = data[at + 1] | (data[at + 2] << 8);
            at += 3;
            length = std::min(length, size - at);
            const std::string bytes(reinterpret_cast<const char*>(data) + at, length);
            at += length;
            tick += 40;
            if (selector < 6) {
                conference.Deliver(kSessions[selector], bytes);
            } else if (!bytes.empty()) {
                PackagePtr package = MakePackage(bytes);
                if (selector == 6) {
                    sink.RecordAudio(tick, package.get(), false);
                } else {
                    sink.RecordVideo(tick, package.get(), (bytes[0] & 1) != 0, false);
                }
            }
        }
        sink.StopRecord(std::string(), false);
        FUZZ_CHECK(!std::filesystem::exists(options.folder));
    }
    flash_fuzz::RemoveFolder();
    std::filesystem::create_directories(g_folder + "/conf");
    return 0;
}
