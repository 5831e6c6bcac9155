// Benchmark, not a test: how fast CFlvReader walks every tag of a large FLV,
// next to `cat`, an ffmpeg stream copy and an ffprobe packet listing of the same
// file in the same run. Goal: the forward scan within 3x of `cat`.
//
//   player_flv_scan_benchmark [size in MB, default 1024] [source.flv]
//   player_flv_scan_benchmark --make FILE SIZE_MB TAG_BYTES
//   player_flv_scan_benchmark --scan FILE  (or --scan-view, --scan-interface, --scan-parts,
//                                           --scan-parts-tags, --scan-deliver, --scan-deliver-one)
//
// The large file is made once per run in a temporary folder (under $TMPDIR or
// /tmp) by repeating the source's tags with CFlvWriter, and deleted at the end.
// Without a source, ffmpeg makes a recording-like one (640x360 H.264 without
// B-frames at 800 kbit/s, MP3 at 64 kbit/s); without ffmpeg the checked-in
// sample is used. Each program runs three times on the cached file; the best
// time counts.
//
// --make writes a file of audio tags that each take TAG_BYTES in the file (header,
// payload and previous-tag size: at least 16), so that the fixed cost a tag shows;
// --scan only walks every tag of FILE forwards (GetNextTag) and prints their count;
// --scan-view does the same through ScanTag, without a tag object each; --scan-interface
// through IFlvReader's ScanTag (a virtual call a tag), and --scan-parts through a
// multi-part reader holding FILE as its one part, the walks playback makes; --scan-parts-tags
// takes every tag through that multi-part reader's GetNextTag, and --scan-deliver also asks the
// position before each, as playback's delivery does (--scan-deliver-one: on the single-file
// reader, through IFlvReader).
// Each gives a pair against cat:
//
//   player_flv_scan_benchmark --make /tmp/a149.flv 1024 149
//   pair-bench -n 7 'player_flv_scan_benchmark --scan /tmp/a149.flv' 'cat /tmp/a149.flv'
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "flash/flv/flvwriter.h"
#include "flash/flvreader.h"
#include "qvbase/configreader.h"

namespace {

namespace fs = std::filesystem;

struct Tag {
    uint32_t type;
    uint32_t timeStamp;  // ms
    std::string payload;
};

bool Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(const std::function<bool()>& run, int rounds = 3) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run()) {
            return -1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

std::vector<Tag> ReadMediaTags(const std::string& path) {
    std::vector<Tag> tags;
    CFlvReader reader;
    CFlvHeader header;
    if (reader.Open(path) != QV_OK || reader.ReadHeader(header) != QV_OK) {
        return tags;
    }
    while (const auto tag = NextTag(reader)) {
        if (tag->GetTagType() != FLV_TAG_SCRIPT) {
            tags.push_back(
                {tag->GetTagType(), tag->GetTimeStamp(), tag->GetData()->FlattenPackage().str()});
        }
    }
    return tags;
}

// How a walk takes its tags.
enum class Walk {
    kTags,        // GetNextTag on the single-file reader
    kViews,       // ScanTag on the single-file reader itself (inline, no virtual call)
    kInterface,   // ScanTag through IFlvReader on the single-file reader
    kParts,       // ScanTag through IFlvReader on a multi-part reader with the file as its part
    kPartTags,    // GetNextTag through IFlvReader on that multi-part reader
    kDeliver,     // the same with the position asked before each tag, as playback's delivery
    kDeliverOne,  // that on the single-file reader (a recording of one file)
};

// Every tag through the interface, as playback walks; kept out of line so that the calls stay
// virtual.
[[gnu::noinline]] int64_t ScanThroughInterface(IFlvReader& reader) {
    int64_t scanned = 0;
    FlvTagView view;
    while (reader.ScanTag(view) == QV_OK) {
        ++scanned;
    }
    return scanned;
}

// Every tag through the interface's GetNextTag, each released before the next is read, as
// playback's delivery takes them; out of line so that the calls stay virtual.
[[gnu::noinline]] int64_t TakeThroughInterface(IFlvReader& reader) {
    int64_t taken = 0;
    while (NextTag(reader)) {
        ++taken;
    }
    return taken;
}

// As TakeThroughInterface, with the position asked before each tag (playback's delivery keeps
// it to go back to a tag cut short); the positions are summed so that they are used.
[[gnu::noinline]] int64_t DeliverThroughInterface(IFlvReader& reader) {
    int64_t taken = 0;
    int64_t positions = 0;
    for (;;) {
        positions += reader.Tell();
        if (!NextTag(reader)) {
            break;
        }
        ++taken;
    }
    return positions >= 0 ? taken : -1;
}

// Every tag of `path`, forwards, the way `walk` says; -1 when the file cannot be read.
int64_t ScanAll(const std::string& path, Walk walk = Walk::kTags) {
    if (walk == Walk::kParts || walk == Walk::kPartTags || walk == Walk::kDeliver) {
        const fs::path file = fs::absolute(path);
        CFlvMultiReader parts;
        CFlvHeader header;
        if (parts.Open(file.parent_path().string() + "/") != QV_OK ||
            parts.AddFlv(file.filename().string(), 0) != QV_OK ||
            parts.ReadHeader(header) != QV_OK) {
            return -1;
        }
        if (walk == Walk::kDeliver) {
            return DeliverThroughInterface(parts);
        }
        return walk == Walk::kParts ? ScanThroughInterface(parts) : TakeThroughInterface(parts);
    }
    CFlvReader reader;
    CFlvHeader header;
    if (reader.Open(path) != QV_OK || reader.ReadHeader(header) != QV_OK) {
        return -1;
    }
    int64_t scanned = 0;
    if (walk == Walk::kInterface) {
        return ScanThroughInterface(reader);
    }
    if (walk == Walk::kDeliverOne) {
        return DeliverThroughInterface(reader);
    }
    if (walk == Walk::kViews) {
        FlvTagView view;
        while (reader.ScanTag(view) == QV_OK) {
            ++scanned;
        }
        return scanned;
    }
    while (NextTag(reader)) {
        ++scanned;
    }
    return scanned;
}

// Audio tags of `tagBytes` each until the file holds `targetBytes`.
bool MakeAudioFile(const std::string& path, uint64_t targetBytes, uint32_t tagBytes) {
    if (tagBytes < kFlvTagHeaderSize + kFlvTagTrailerSize + 1) {
        return false;
    }
    const uint32_t payloadBytes = tagBytes - kFlvTagHeaderSize - kFlvTagTrailerSize;
    std::string payload(payloadBytes, '\x55');
    payload[0] = static_cast<char>(MakeAudioTagHeader(2, 3, 0, 0));  // MP3, 44 kHz, 16-bit
    CFlvWriter writer;
    if (writer.Init(path, 0) != QV_OK) {
        return false;
    }
    for (uint32_t time = 0; static_cast<uint64_t>(writer.Tell()) < targetBytes; time += 26) {
        CDataPackage package(payloadBytes, nullptr);
        package.Write(payload.data(), payloadBytes);
        if (writer.WriteTag(FLV_TAG_AUDIO, time, &package, 0, nullptr, nullptr) != QV_OK) {
            return false;
        }
    }
    return true;
}

// The log off, whatever folder the program runs in.
void QuietLog(const fs::path& folder) {
    fs::create_directories(folder / "conf");
    std::ofstream(folder / "conf" / "setup.cfg") << "[log]\nlogenable=false\n";
    CConfigReader::SetProcRunHomeForTesting(folder.c_str());
}

// --make and --scan; -1 for other arguments.
int RunTool(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::pair<const char*, Walk> walks[] = {{"--scan", Walk::kTags},
                                                  {"--scan-view", Walk::kViews},
                                                  {"--scan-interface", Walk::kInterface},
                                                  {"--scan-parts", Walk::kParts},
                                                  {"--scan-parts-tags", Walk::kPartTags},
                                                  {"--scan-deliver", Walk::kDeliver},
                                                  {"--scan-deliver-one", Walk::kDeliverOne}};
    const auto walk = std::find_if(std::begin(walks), std::end(walks),
                                   [&](const auto& w) { return mode == w.first; });
    if (mode != "--make" && walk == std::end(walks)) {
        return -1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "flvscan_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    QuietLog(pattern);
    int status = 2;
    if (mode == "--make" && argc == 5) {
        const bool made = MakeAudioFile(argv[2], std::strtoull(argv[3], nullptr, 10) << 20,
                                        static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
        status = made ? 0 : 1;
    } else if (walk != std::end(walks) && argc == 3) {
        // Processor time (user + system) of the walk alone, without the program's start, and
        // its split (the system's part is the reads: the kernel's copy into the buffered window).
        const auto cpu = [] {
            timespec now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
        };
        const auto userAndSystem = [] {
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const auto ns = [](const timeval& t) {
                return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_usec) * 1e3;
            };
            return std::pair{ns(usage.ru_utime), ns(usage.ru_stime)};
        };
        const auto [user0, system0] = userAndSystem();
        const double start = cpu();
        const int64_t tags = ScanAll(argv[2], walk->second);
        const double took = cpu() - start;
        const auto [user1, system1] = userAndSystem();
        const double count = tags > 0 ? static_cast<double>(tags) : 1.0;
        std::printf(
            "%lld tags, %.1f ns of processor time a tag (the walk alone; user %.1f, system %.1f)\n",
            static_cast<long long>(tags), took / count, (user1 - user0) / count,
            (system1 - system0) / count);
        status = tags >= 0 ? 0 : 1;
    }
    fs::remove_all(pattern);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const int tool = RunTool(argc, argv);
    if (tool >= 0) {
        return tool;
    }
    const uint64_t targetBytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "flvscan_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    // The program folder is the temporary one, with the log off: the scan
    // measures reading, not logging.
    QuietLog(folder);

    const bool haveFfmpeg = Shell(
        "command -v ffmpeg >/dev/null 2>&1 && "
        "command -v ffprobe >/dev/null 2>&1");
    std::string source;
    if (argc > 2) {
        source = argv[2];
    } else if (haveFfmpeg) {
        source = (folder / "source.flv").string();
        if (!Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 "
                   "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 30 -c:v libx264 -bf 0 "
                   "-b:v 800k -preset veryfast -c:a libmp3lame -b:a 64k '" +
                   source + "'")) {
            std::fprintf(stderr, "ffmpeg could not make the source\n");
            fs::remove_all(folder);
            return 1;
        }
    } else {
        source = std::string(FLV_TESTDATA_DIR) + "/h264_mp3.flv";
    }
    const std::vector<Tag> tags = ReadMediaTags(source);
    if (tags.empty()) {
        std::fprintf(stderr, "no tags in %s\n", source.c_str());
        fs::remove_all(folder);
        return 1;
    }
    const uint32_t period = tags.back().timeStamp + 40;  // ms between repetitions

    const std::string big = (folder / "big.flv").string();
    uint64_t written = 0;
    {
        CFlvWriter writer;
        if (writer.Init(big, 0) != QV_OK) {
            std::fprintf(stderr, "cannot write %s\n", big.c_str());
            fs::remove_all(folder);
            return 1;
        }
        writer.WriteMetaData(0, 640, 360, 800, 25, 7, 64, 0, 2, nullptr, nullptr, true);
        ++written;
        for (uint32_t round = 0; static_cast<uint64_t>(writer.Tell()) < targetBytes; ++round) {
            for (const Tag& tag : tags) {
                CDataPackage payload(static_cast<uint32_t>(tag.payload.size()), nullptr);
                payload.Write(tag.payload.data(), static_cast<uint32_t>(tag.payload.size()));
                writer.WriteTag(tag.type, tag.timeStamp + round * period, &payload, 0, nullptr,
                                nullptr);
                ++written;
            }
        }
    }
    const double size = static_cast<double>(fs::file_size(big));
    std::printf("file: %.0f MB, %llu tags (%.0f bytes a tag on average), source %s\n",
                size / (1 << 20), static_cast<unsigned long long>(written), size / written,
                source.c_str());

    Shell("cat '" + big + "' > /dev/null");  // into the page cache before any timing
    uint64_t scanned = 0;
    const double scan = Seconds([&] {
        scanned = static_cast<uint64_t>(ScanAll(big));
        return scanned == written;
    });
    const double cat = Seconds([&] { return Shell("cat '" + big + "' > /dev/null"); });
    double ffmpeg = -1;
    double ffprobe = -1;
    if (haveFfmpeg) {
        ffmpeg = Seconds([&] {
            return Shell("ffmpeg -nostdin -v quiet -i '" + big + "' -map 0 -c copy -f null -");
        });
        ffprobe = Seconds([&] {
            return Shell("ffprobe -v quiet -show_packets -of compact '" + big + "' > /dev/null");
        });
    }

    auto row = [&](const char* what, double seconds) {
        if (seconds < 0) {
            std::printf("%-28s %s\n", what, "not run");
            return;
        }
        std::printf("%-28s %8.3f s %9.0f MB/s %7.2fx cat\n", what, seconds,
                    size / (1 << 20) / seconds, cat > 0 ? seconds / cat : 0.0);
    };
    row("CFlvReader forward scan", scan);
    row("cat", cat);
    row("ffmpeg -c copy -f null", ffmpeg);
    row("ffprobe -show_packets", ffprobe);
    const bool met = scan > 0 && cat > 0 && scan <= 3 * cat;
    std::printf("goal (scan within 3x of cat): %s\n", met ? "met" : "NOT met");

    fs::remove_all(folder);
    return scan > 0 ? 0 : 1;
}
