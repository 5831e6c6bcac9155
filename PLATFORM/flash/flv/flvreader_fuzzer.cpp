// Fuzz harness: the FLV readers over a file of any bytes. The single-file reader
// walks forwards, then backwards from where it stopped, then reads after seeks
// the input chooses; the multi reader reads the input cut into two parts and
// seeks across them. Every walk must end by itself within one step per 15 bytes
// (the smallest tag), and a clean forward walk must agree with the backward one.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flash/flvreader.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"

namespace {

struct Seen {
    uint32_t type;
    uint32_t timeStamp;
    uint32_t size;
    int64_t position;
};

// A loop that outlives this many steps is a hang.
size_t StepLimit(size_t size) {
    return size / 15 + 4;
}

// Reads the next tag, if there is one, and lets it go at once.
void ReadOneTag(IFlvReader& reader) {
    NextTag(reader).Reset();
}

void SingleFile(const std::string& path, const uint8_t* data, size_t size) {
    CFlvReader reader;
    if (reader.Open(path) != QV_OK) {
        return;
    }
    CFlvHeader header;
    const bool haveHeader = reader.ReadHeader(header) == QV_OK;
    std::vector<Seen> forward;
    QvResult rv = QV_OK;
    for (size_t step = 0;; ++step) {
        if (step > StepLimit(size)) {
            std::abort();
        }
        const int64_t position = reader.Tell();
        const auto tag = NextTag(reader, &rv);
        if (tag == nullptr) {
            break;
        }
        forward.push_back({tag->GetTagType(), tag->GetTimeStamp(), tag->GetDataSize(), position});
    }

    // The walk without tags sees the same tags and stops with the same result at the same
    // place.
    const int64_t stopped = reader.Tell();
    if (haveHeader && reader.Seek(13, 0) == QV_OK) {
        FlvTagView view;
        size_t index = 0;
        QvResult scanRv = QV_OK;
        for (;; ++index) {
            const int64_t at = reader.Tell();
            scanRv = reader.ScanTag(view);
            if (scanRv != QV_OK) {
                break;
            }
            if (index >= forward.size() || forward[index].type != view.type ||
                forward[index].timeStamp != view.timeStamp ||
                forward[index].size != view.dataSize || forward[index].position != at) {
                std::abort();
            }
        }
        if (index != forward.size() || scanRv != rv || reader.Tell() != stopped) {
            std::abort();
        }
    }

    // Backwards from where the walk stopped, as playback walks: seek to each
    // returned start, stop after the first tag.
    std::vector<Seen> backward;
    int64_t position = reader.Tell();
    for (size_t step = 0; position > 13; ++step) {
        if (step > StepLimit(size)) {
            std::abort();
        }
        CQVFlvTag* raw = nullptr;
        const int64_t before = position;
        if (reader.GetRTag(&raw, &position) != QV_OK) {
            break;
        }
        const auto tag = CQvRefPtr<CQVFlvTag>::Adopt(raw);
        backward.push_back({tag->GetTagType(), tag->GetTimeStamp(), tag->GetDataSize(), position});
        if (position >= before || reader.Seek(position, 0) != QV_OK) {
            std::abort();  // a backward step must move backwards
        }
    }
    if (haveHeader && rv == QV_ERROR_WRONG_STATUS) {
        // The whole file was tags: both walks must see the same ones.
        if (backward.size() != forward.size()) {
            std::abort();
        }
        for (size_t i = 0; i < forward.size(); ++i) {
            const Seen& a = forward[i];
            const Seen& b = backward[forward.size() - 1 - i];
            if (a.type != b.type || a.timeStamp != b.timeStamp || a.size != b.size ||
                a.position != b.position) {
                std::abort();
            }
        }
    }

    // Reads after seeks to places the input chooses.
    for (size_t i = 0; i + 1 < size && i < 16; i += 2) {
        const int origin = data[i] % 3;
        const int64_t offset = (origin == 2 ? -1 : 1) * static_cast<int64_t>(data[i + 1]) * 7;
        if (reader.Seek(offset, origin) == QV_OK) {
            ReadOneTag(reader);
            reader.Tell();
            reader.IsEOF();
        }
    }
}

void TwoParts(const uint8_t* data, size_t size) {
    const size_t cut = size > 0 ? data[0] * size / 256 : 0;
    flash_fuzz::WriteInput("part0.flv", data, cut);
    flash_fuzz::WriteInput("part1.flv", data + cut, size - cut);
    CFlvMultiReader reader;
    if (reader.Open(flash_fuzz::Folder().string() + "/") != QV_OK) {
        std::abort();
    }
    reader.AddFlv("part0.flv", 0);
    reader.AddFlv("part1.flv", size > 1 ? data[1] * 100000u : 0);
    reader.AddFlv("missing.flv", 1u << 24);
    // Every call reads a tag or moves to the next part, or fails at the last
    // one; the missing part keeps failing. The walk without tags (through the
    // interface, as playback walks) takes the same steps.
    struct Step {
        QvResult rv;
        uint32_t type, timeStamp, size;
        int64_t after;
        int32_t part;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> steps[2];
    for (const bool scan : {false, true}) {
        CFlvHeader header;
        reader.ReadHeader(header);
        IFlvReader& walker = reader;
        for (size_t i = 0; i < StepLimit(size) + 4; ++i) {
            Step step{};
            if (scan) {
                FlvTagView view;
                step.rv = walker.ScanTag(view);
                if (step.rv == QV_OK) {
                    step = {step.rv, view.type, view.timeStamp, view.dataSize, 0, 0};
                }
            } else {
                const CQvRefPtr<CQVFlvTag> tag = NextTag(walker, &step.rv);
                if (tag != nullptr) {
                    step = {step.rv, tag->GetTagType(), tag->GetTimeStamp(), tag->GetDataSize(),
                            0, 0};
                }
            }
            step.after = walker.Tell();
            step.part = reader.GetCurrentIndex();
            walker.IsEOF();
            steps[scan].push_back(step);
        }
    }
    if (steps[0] != steps[1]) {
        std::abort();
    }
    const int64_t total = reader.GetFileOffset(2);
    for (int64_t offset : {int64_t{0}, total / 2, total, total + 1, int64_t{-5}}) {
        if (reader.Seek(offset, 0) == QV_OK) {
            ReadOneTag(reader);
        }
    }
    reader.Seek(-15, 2);
    reader.Seek(0, 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    flash_fuzz::SetUpQuietFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SingleFile(flash_fuzz::WriteInput("input.flv", data, size), data, size);
    TwoParts(data, size);
    return 0;
}
