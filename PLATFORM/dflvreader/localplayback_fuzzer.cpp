// Fuzz harness of local playback: each input is an index "record.xml" beside a fixed FLV
// ("record.flv", also "second.flv" and a split recording's part names), played through
// CLocalPlayback: a full read, seeks, near-key queries and skips at times the input steers, and
// a rewind. The index's key-frame positions and segment lists point anywhere in the streams.
// Besides crashes, hangs and sanitizer reports it stops on a read that does not end. (Time
// order is not checked: the streams' order is the file's, and the index reader moves commands
// that share a time to later keys.) One thread.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dflvreader/localplayback.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"
#include "qvbase/configreader.h"

namespace {

std::string g_folder;
std::string g_index;

// Bounded: the sample has 199 tags; the index adds at most its own size in commands.
size_t DrainLimit(size_t inputSize) {
    return 2 * 199 + 3 * inputSize + 16;
}

void Play(bool stepMode, bool mergeMode, uint32_t probe, size_t inputSize) {
    CLocalPlayback playback;
    if (playback.Init(g_index, stepMode, mergeMode) != QV_OK) {
        return;
    }
    ReaderPackage package;
    size_t count = 0;
    QvResult rv = QV_OK;
    while ((rv = playback.GetNextPackage(&package)) == QV_OK) {
        FUZZ_CHECK(++count <= DrainLimit(inputSize));
    }
    uint32_t key = 0;
    uint32_t before = 0;
    uint32_t after = 0;
    const uint32_t times[] = {probe, probe / 2, 0, 3000, 0xFFFFFFFFu};
    for (uint32_t time : times) {
        playback.SeekAV(time, &key);
        playback.GetNearKeyTime(time, &before, &after);
        ReaderPackage config;
        playback.Skip(time, &key, &config);
        count = 0;
        while (playback.GetNextPackage(&package) == QV_OK && ++count < 8) {
        }
        playback.GetNextPagePackage(&package, time);
    }
    playback.RetryMultiRecordIndex();
    playback.Rewind();
    count = 0;
    while (playback.GetNextPackage(&package) == QV_OK) {
        FUZZ_CHECK(++count <= DrainLimit(inputSize));
    }
    playback.HasVideo(probe);
    playback.GetWidth(probe);
    playback.GetHeight(probe);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = flash_fuzz::SetUpQuietHomeOrAbort();
    g_index = g_folder + "/record.xml";
    for (const char* name : {"record.flv", "second.flv", "mmmm.grf", "nnnn.grf"}) {
        std::filesystem::copy_file(OXLA_PLAYBACK_FUZZ_FLV, g_folder + "/" + name);
    }
    std::ofstream(g_folder + "/7_1.swf") << "page";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_index.empty()) {
        LLVMFuzzerInitialize(nullptr, nullptr);
    }
    flash_fuzz::WriteInput("record.xml", data, size);
    const uint32_t probe = flash_fuzz::TailProbe(data, size);
    Play(false, false, probe, size);
    Play(false, true, probe, size);
    Play(true, false, probe, size);
    return 0;
}
