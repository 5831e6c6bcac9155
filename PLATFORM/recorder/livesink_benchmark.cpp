// Benchmark, not a test: a long live class through the recorder data sink, so that pair-bench
// can set it beside the bare recorder and ffmpeg copying the same media.
//
//   player_livesink_benchmark --record BIG.flv FOLDER
//       plays BIG's frames as the conference's media into a sink (interleaving queue, split
//       segments), with an annotation line of 20 points every second and a page switch every
//       ten seconds of media as module PDUs, then stops; the recording stays in FOLDER
//       (BIG from: player_recording_benchmark --make SOURCE.flv BIG.flv SIZE_MB)
//   player_livesink_benchmark --record BIG.flv FOLDER --media-only
//       the same without the module PDUs
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "flash/flvreader.h"
#include "liveconference_fake.h"
#include "recorderdatasink.h"

namespace {

using namespace livetest;

void Script(FakeConference& conference, uint32_t time, uint32_t* nextSecond) {
    while (time >= *nextSecond) {
        const uint32_t second = *nextSecond / 1000;
        std::vector<std::pair<int32_t, int32_t>> points;
        for (int32_t i = 0; i < 20; ++i) {
            points.emplace_back(i * 10, static_cast<int32_t>(second % 500));
        }
        conference.Deliver(3, Line(second, 0x00336699, 2, points));
        if (second % 10 == 0) {
            conference.Deliver(3, ShowPage(7, 1 + (second / 10) % 3));
        }
        *nextSecond += 1000;
    }
}

int Record(const std::string& big, const std::string& folder, bool script) {
    CFlvReader reader;
    CFlvHeader header;
    if (reader.Open(big) != QV_OK || reader.ReadHeader(header) != QV_OK) {
        return 1;
    }
    FakeConference conference;
    conference.SetVideoSize(640, 360);
    std::vector<PageSpec> pages;
    for (uint32_t page = 1; page <= 3; ++page) {
        conference.SetPageData(7, page, std::string(20000, static_cast<char>('a' + page)));
        pages.push_back({page, 800, 600, "", "", "Page " + std::to_string(page), "", ""});
    }
    uint32_t tick = 1;
    CRecorderDataSink::Options options;
    options.folder = folder;
    options.clock.tickMs = [&tick] { return tick; };
    CRecorderDataSink sink(options);
    if (sink.Init(&conference, 0) != QV_OK) {
        return 1;
    }
    conference.Deliver(3, DocumentOpen(7, 1, "Lesson", pages));
    conference.Deliver(19, RecordCommand(CRecorderDataSink::REC_CMD_START));
    uint32_t nextSecond = 0;
    while (const auto tag = NextTag(reader)) {
        CDataPackage* data = tag->GetData();
        tick = 1 + tag->GetTimeStamp();
        if (script) {
            Script(conference, tag->GetTimeStamp(), &nextSecond);
        }
        uint8_t head[2] = {0, 0};
        if (data != nullptr && data->GetPackageLength() >= 2) {
            data->Peek(head, 2);
        }
        if (tag->GetTagType() == FLV_TAG_AUDIO && data->GetPackageLength() > 1) {
            data->AdvancePackageReadPtr(1);
            sink.RecordAudio(tick, data, false);
        } else if (tag->GetTagType() == FLV_TAG_VIDEO && data->GetPackageLength() > 5) {
            data->AdvancePackageReadPtr(5);
            if (head[1] == 0) {
                sink.SetVideoConfigure(data);
            } else {
                sink.RecordVideo(tick, data, (head[0] >> 4) == 1, false);
            }
        }
    }
    conference.Deliver(19, RecordCommand(CRecorderDataSink::REC_CMD_STOP));
    // Stops the recorder and keeps the folder: a failed pack into an unusable target.
    sink.StopRecord("/proc/livesink-benchmark/x.gr", true);
    return std::filesystem::exists(folder + "/record.xml") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool mediaOnly = argc == 5 && std::string(argv[4]) == "--media-only";
    if ((argc == 4 || mediaOnly) && std::string(argv[1]) == "--record") {
        return Record(argv[2], argv[3], !mediaOnly);
    }
    std::fprintf(stderr, "usage: %s --record BIG.flv FOLDER [--media-only]\n", argv[0]);
    return 2;
}
