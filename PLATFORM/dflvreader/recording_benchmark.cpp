// Benchmark, not a test: the recorder and local playback on a ~1 GB recording, each step a
// separate command so that pair-bench can set it beside ffmpeg doing the same work.
//
//   player_recording_benchmark --make SOURCE.flv BIG.flv SIZE_MB
//       repeats SOURCE's tags (time stamps moved on) into BIG until it holds SIZE_MB
//   player_recording_benchmark --record BIG.flv FOLDER
//       plays BIG's frames into CSTDFLVRecorder: FOLDER/record.flv and FOLDER/record.xml
//       (peer: ffmpeg -i BIG.flv -c copy -f flv OUT.flv)
//   player_recording_benchmark --seek FOLDER/record.xml SECONDS [--no-index]
//       seeks CLocalPlayback to SECONDS and reads up to the first video frame; with the
//       index's key frames (merge mode) or by scanning the file (normal mode)
//       (peer: ffmpeg -ss SECONDS -i FOLDER/record.flv -frames:v 1 -c copy -f null -)
//   player_recording_benchmark --merge A.xml B.xml FOLDER
//       plays two recordings through local playback into one recorder, the second behind
//       the first (the record download manager's merge)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dflvreader/localplayback.h"
#include "flash/flv/flvwriter.h"
#include "flash/flv/stdflvrecorder.h"
#include "flash/flvreader.h"

namespace {

int Make(const std::string& source, const std::string& big, uint64_t sizeMb) {
    CFlvReader reader;
    CFlvHeader header;
    if (reader.Open(source) != QV_OK || reader.ReadHeader(header) != QV_OK) {
        return 1;
    }
    std::vector<std::pair<uint32_t, std::pair<uint32_t, std::string>>> tags;
    uint32_t length = 0;
    while (const auto tag = NextTag(reader)) {
        std::string payload = tag->GetData()->FlattenPackage().str();
        // Only the first sequence header; ffmpeg's end-of-sequence tag is left out.
        const bool video = tag->GetTagType() == FLV_TAG_VIDEO;
        if (tag->GetTagType() != FLV_TAG_SCRIPT && !(video && payload.size() > 1 && payload[1] == 2)) {
            tags.push_back({tag->GetTagType(), {tag->GetTimeStamp(), std::move(payload)}});
            length = std::max(length, tag->GetTimeStamp() + 40);
        }
    }
    CFlvWriter writer;
    if (writer.Init(big, 0) != QV_OK) {
        return 1;
    }
    for (uint32_t loop = 0; writer.Tell() < static_cast<int64_t>(sizeMb << 20); ++loop) {
        for (auto& [type, rest] : tags) {
            auto& [time, payload] = rest;
            if (loop > 0 && type == FLV_TAG_VIDEO && payload[1] == 0) {
                continue;
            }
            CDataPackage data(static_cast<uint32_t>(payload.size()), payload.data(),
                              CDataPackage::DONT_DELETE, static_cast<uint32_t>(payload.size()));
            writer.WriteTag(type, time + loop * length, &data, 0, nullptr, nullptr);
        }
    }
    return writer.Close();
}

// Plays every frame of `reader` into `recorder`, raw times moved by `shift` (ms).
void Feed(IFlvReader& reader, CSTDFLVRecorder& recorder, uint32_t shift) {
    while (const auto tag = NextTag(reader)) {
        CDataPackage* data = tag->GetData();
        const uint32_t raw = 1 + shift + tag->GetTimeStamp();
        uint8_t head[2] = {0, 0};
        if (data != nullptr && data->GetPackageLength() >= 2) {
            data->Peek(head, 2);
        }
        if (tag->GetTagType() == FLV_TAG_AUDIO && data->GetPackageLength() > 1) {
            data->AdvancePackageReadPtr(1);
            recorder.RecordRawMP3(raw, data, 0);
        } else if (tag->GetTagType() == FLV_TAG_VIDEO && data->GetPackageLength() > 5) {
            data->AdvancePackageReadPtr(5);
            if (head[1] == 0) {
                recorder.SetAVCConfigure(data);
            } else {
                recorder.RecordRawAVC(raw, data, (head[0] >> 4) == 1 ? 1 : 2);
            }
        }
    }
}

int Record(const std::string& big, const std::string& folder) {
    CFlvReader reader;
    CFlvHeader header;
    if (reader.Open(big) != QV_OK || reader.ReadHeader(header) != QV_OK) {
        return 1;
    }
    CSTDFLVRecorder recorder;
    if (recorder.Start("bench", "bench", folder + "/record.flv", 640, 360, AudioFormat{}, 0, 0) !=
        QV_OK) {
        return 1;
    }
    Feed(reader, recorder, 0);
    return recorder.Stop();
}

int Seek(const std::string& index, double seconds, bool useIndex) {
    CLocalPlayback playback;
    if (playback.Init(index, false, useIndex) != QV_OK) {
        return 1;
    }
    uint32_t key = 0;
    if (playback.SeekAV(static_cast<uint32_t>(seconds * 1000), &key) != QV_OK) {
        return 1;
    }
    ReaderPackage package;
    while (playback.GetNextPackage(&package) == QV_OK) {
        if (package.type == kPackageKeyFrame || package.type == kPackageFrame) {
            std::printf("key %u frame %u\n", key, package.time);
            return 0;
        }
    }
    return 1;
}

// The second recording is fed behind the first: its packages are re-recorded as the record
// download manager would (audio and video only; its module data goes through the index).
int Merge(const std::string& first, const std::string& second, const std::string& folder) {
    CSTDFLVRecorder recorder;
    if (recorder.Start("merge", "merge", folder + "/record.flv", 640, 360, AudioFormat{}, 0, 0) !=
        QV_OK) {
        return 1;
    }
    uint32_t shift = 1;
    for (const std::string& index : {first, second}) {
        CLocalPlayback playback;
        if (playback.Init(index, false, true) != QV_OK) {
            return 1;
        }
        ReaderPackage package;
        uint32_t last = 0;
        while (playback.GetNextPackage(&package) == QV_OK) {
            CDataPackage data(static_cast<uint32_t>(package.data.size()), package.data.data(),
                              CDataPackage::DONT_DELETE, static_cast<uint32_t>(package.data.size()));
            const uint32_t raw = shift + package.time;
            last = std::max(last, package.time);
            if (package.type == kPackageAudio) {
                recorder.RecordRawMP3(raw, &data, 0);
            } else if (package.type == kPackageAvcConfig) {
                recorder.SetAVCConfigure(&data);
            } else if (package.type == kPackageKeyFrame || package.type == kPackageFrame) {
                recorder.RecordRawAVC(raw, &data, package.type == kPackageKeyFrame ? 1 : 2);
            }
        }
        shift += last + 40;
    }
    return recorder.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--make" && argc == 5) {
        return Make(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
    }
    if (mode == "--record" && argc == 4) {
        std::filesystem::create_directories(argv[3]);
        return Record(argv[2], argv[3]);
    }
    if (mode == "--seek" && (argc == 4 || argc == 5)) {
        return Seek(argv[2], std::strtod(argv[3], nullptr), argc == 4);
    }
    if (mode == "--merge" && argc == 5) {
        std::filesystem::create_directories(argv[4]);
        return Merge(argv[2], argv[3], argv[4]);
    }
    std::fprintf(stderr, "usage: see the comment at the top of recording_benchmark.cpp\n");
    return 2;
}
