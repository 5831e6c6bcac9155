// Writes the demo account's recorded lesson into a folder: "record.flv" through the player's
// own FLV writer (the metadata tag, then 25 video and 20 audio tags a second for two minutes,
// about 3 MB) and "record.xml", the recording's index. The stand-in serves both on its
// recording site and packs them as the cloud lesson's package.
//
// usage: make_demo_recording OUTDIR
#include <stdio.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "flash/flv/flvwriter.h"

namespace {

constexpr uint32_t kSeconds = 120;
constexpr uint32_t kVideoPerSecond = 25;
constexpr uint32_t kAudioPerSecond = 20;
constexpr size_t kVideoBytes = 900;
constexpr size_t kAudioBytes = 160;

// A payload that differs tag by tag, so a misplaced range shows in the bytes.
bool WritePayloadTag(CFlvWriter& writer, bool video, uint32_t index, uint32_t timeStamp) {
    const size_t size = video ? kVideoBytes : kAudioBytes;
    std::string bytes(size, '\0');
    // First byte: the codec nibbles a reader expects (H.264 key or inter frame; AAC).
    bytes[0] = video ? static_cast<char>(index % kVideoPerSecond == 0 ? 0x17 : 0x27)
                     : static_cast<char>(0xAF);
    for (size_t i = 1; i < size; ++i) {
        bytes[i] = static_cast<char>((index * 31 + i * 7) % 251);
    }
    CDataPackage payload(static_cast<uint32_t>(size), nullptr);
    payload.Write(bytes.data(), static_cast<uint32_t>(size));
    return video ? writer.WriteVideoTag(timeStamp, &payload, 0, nullptr) == QV_OK
                 : writer.WriteAudioTag(timeStamp, &payload, 0, nullptr) == QV_OK;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: make_demo_recording OUTDIR\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    CFlvWriter writer;
    if (writer.Init(folder + "/record.flv", 0) != QV_OK) {
        fprintf(stderr, "make_demo_recording: cannot write %s/record.flv\n", folder.c_str());
        return 1;
    }
    bool ok = writer.WriteMetaData(kSeconds, 640, 360, 180, kVideoPerSecond, 7, 25, 0.0, 10,
                                   nullptr, nullptr, true) == QV_OK;
    uint32_t video = 0, audio = 0;
    for (uint32_t ms = 0; ok && ms < kSeconds * 1000; ms += 10) {
        if (ms % (1000 / kVideoPerSecond) == 0) ok = WritePayloadTag(writer, true, video++, ms);
        if (ok && ms % (1000 / kAudioPerSecond) == 0) ok = WritePayloadTag(writer, false, audio++, ms);
    }
    writer.Close();
    std::ofstream xml(folder + "/record.xml", std::ios::trunc);
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<record version=\"1\" title=\"第2课 立方根\" teacher=\"林老师\" duration=\""
        << kSeconds << "\">\n"
        << "  <stream file=\"record.flv\" videoTags=\"" << video << "\" audioTags=\"" << audio
        << "\"/>\n"
        << "</record>\n";
    xml.close();
    if (!ok || !xml) {
        fprintf(stderr, "make_demo_recording: writing the recording failed\n");
        return 1;
    }
    return 0;
}
