// Packing during the recorded-lesson download, through a cancel and a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvrecorder/packagestate.h"
#include "qvsdk/src/testing/voddownload_fixture.h"

namespace {

using oxla_standin::VodFile;
using qvsdk_test::DownloadPtr;
using qvsdk_test::EntriesOf;
using qvsdk_test::FileSize;
using qvsdk_test::Pattern;
using qvsdk_test::RecordingSink;
using qvsdk_test::SequentialPackage;
using qvsdk_test::Status;
using qvsdk_test::VodDownloadTest;

// Bytes of file `index`'s data that the unfinished package kept in `cache` holds (-1 none), as
// the download records them there.
int64_t HeldInKeptPackage(const std::string& cache, const std::vector<VodFile>& files,
                          size_t index) {
    const std::vector<int64_t> held =
        qvrecorder::CPackageState(cache, cache + ".gr").Load(EntriesOf(files));
    return index < held.size() ? held[index] : -1;
}

// The bytes this process has sent towards a disk so far (/proc/self/io), -1 when unreadable.
int64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "write_bytes:") {
            return value;
        }
    }
    return -1;
}

// Files go into the package as they arrive. A download cancelled then leaves no half-written
// package at the output path: the unfinished one waits in the cache folder, and the next start
// goes on with it (whole files are not fetched again); its package is byte for byte the one
// that packing every file after the download gives.
TEST_F(VodDownloadTest, PackingOverlapsTheDownloadAndGivesTheSequentialPackage) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(300000, 'a')},
                                        {"v2.flv", Pattern(200000, 'k')},
                                        {"page 1.txt", Pattern(70000, 'A')}};
    const std::string xmlUrl = oxla_standin::PublishVodRecording(m_site, "r12", files);
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_site.SetBehaviour("/vod/r12/v2.flv", stall);
    oxla_standin::SetVodSignInReply(m_site, oxla_standin::VodSignInAccepted(xmlUrl));
    const std::string output = Output("o.gr");
    {
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache("o"), output);
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(m_site.WaitForStalled("/vod/r12/v2.flv", 1, oxla_testing::kDefaultWaitBound));
        const int64_t firstTwo =
            static_cast<int64_t>(files[0].content.size() + files[1].content.size());
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return FileSize(Cache("o") + "/.qvpackage.gr") > firstTwo; },
            "the first two files in the package"));
        EXPECT_EQ(download->CancelDownload(), 0);
        DrainNetworkThreads();
        EXPECT_EQ(FileSize(output), -1) << "a cancelled download leaves no package";
        EXPECT_GT(FileSize(Cache("o") + "/.qvpackage.gr"), firstTwo) << "kept for a restart";
        EXPECT_EQ(HeldInKeptPackage(Cache("o"), files, 1), 300000);
        EXPECT_EQ(FileSize(Cache("o") + "/v1.flv"), -1) << "and the bytes are not kept twice";
        EXPECT_EQ(sink.Finals(), 0);
    }
    m_site.SetBehaviour("/vod/r12/v2.flv", oxla_standin::PathBehaviour{});
    m_site.ReleaseStall("/vod/r12/v2.flv");
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("o"), output);
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the second download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    EXPECT_EQ(RequestsFor("/vod/r12/v1.flv").size(), 1u);
    ExpectPackageHolds(output, files);

    const std::optional<std::string> packed = oxla_testing::ReadFile(output);
    ASSERT_TRUE(packed.has_value());
    EXPECT_GT(packed->size(), 570000u);
    EXPECT_TRUE(*packed == SequentialPackage(m_dir, "o", files))
        << "the package differs from the one packed after the download";
}

// A recording of many small files is packed as its bytes arrive. Whether it runs through or is
// cancelled inside a file and started again (the package kept in the cache folder goes on: whole
// files are not fetched again, the partial one goes on with a range), the package is byte for
// byte the sequential one; so is the one packed after each file when the index gives no
// lengths. The file cut is larger than the download's write batch, so part of it is in the
// package when the cancel comes.
TEST_F(VodDownloadTest, ManySmallFilesGiveTheSequentialPackageThroughACancelAndRestart) {
    std::vector<VodFile> files;
    for (int i = 0; i < 256; ++i) {
        const size_t size = i == 7     ? 0
                            : i == 9   ? 70000
                            : i == 130 ? 1500001
                                       : 4096 + static_cast<size_t>(i % 5);
        files.push_back(
            {"v" + std::to_string(i) + ".flv", Pattern(size, static_cast<char>('a' + i % 20))});
    }
    const std::string expected = SequentialPackage(m_dir, "many", files);
    const std::string cutPath = "/vod/many/v130.flv";
    int64_t kept = 0;  // bytes of the cut file in the kept package after the cancel
    struct Case {
        const char* tag;
        bool cancelInside;
        bool withSizes;
    };
    for (const Case& c :
         {Case{"whole", false, true}, Case{"cut", true, true}, Case{"unsized", false, false}}) {
        SCOPED_TRACE(c.tag);
        const bool cancelInside = c.cancelInside;
        const std::string tag = c.tag;
        oxla_standin::PathBehaviour stall;
        stall.stall = cancelInside;
        stall.stall_at_byte = 1300000;
        m_site.SetBehaviour(cutPath, stall);
        oxla_standin::SetVodSignInReply(
            m_site, oxla_standin::VodSignInAccepted(
                        oxla_standin::PublishVodRecording(m_site, "many", files, c.withSizes)));
        if (cancelInside) {
            RecordingSink sink;
            DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
            ASSERT_EQ(download->StartDownload(), 0);
            ASSERT_TRUE(m_site.WaitForStalled(cutPath, 1, oxla_testing::kDefaultWaitBound));
            ASSERT_TRUE(oxla_testing::WaitUntil(
                [&] { return HeldInKeptPackage(Cache(tag), files, 130) > 0; },
                "the first batch of the file that stalls in the package"));
            EXPECT_EQ(download->CancelDownload(), 0);
            DrainNetworkThreads();
            EXPECT_EQ(FileSize(Cache(tag) + "/v130.flv"), -1);
            kept = HeldInKeptPackage(Cache(tag), files, 130);
            EXPECT_GE(kept, 1 << 20);
            EXPECT_LE(kept, 1300000);
            EXPECT_EQ(FileSize(Output(tag + ".gr")), -1)
                << "a cancelled download leaves no package";
            EXPECT_EQ(sink.Finals(), 0);
            m_site.SetBehaviour(cutPath, oxla_standin::PathBehaviour{});
            m_site.ReleaseStall(cutPath);
        }
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        ASSERT_EQ(sink.Last(), (Status{2, 100, 0}));
        EXPECT_TRUE(oxla_testing::ReadFile(Output(tag + ".gr")) == expected)
            << "the package differs from the sequential one";
    }
    const auto cut = RequestsFor(cutPath);
    ASSERT_EQ(cut.size(), 4u);
    EXPECT_EQ(cut[1].Header("Range"), "");
    EXPECT_EQ(cut[2].Header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(RequestsFor("/vod/many/v129.flv").size(), 3u) << "whole files are not fetched again";
}

// A recording whose lengths the index gives is written once: its bytes go into the package as
// they arrive and into no other file (before, the cache folder kept a plain copy of every file
// until the package was whole, so the disk took each byte twice).
TEST_F(VodDownloadTest, ARecordingIsWrittenToDiskOnce) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(4 << 20, 'a')},
                                        {"v2.flv", Pattern(4 << 20, 'k')}};
    oxla_standin::SetVodSignInReply(
        m_site, oxla_standin::VodSignInAccepted(
                    oxla_standin::PublishVodRecording(m_site, "once", files)));
    const int64_t before = WrittenBytes();
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("once"), Output("once.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    ASSERT_EQ(sink.Last(), (Status{2, 100, 0}));
    const int64_t written = WrittenBytes() - before;
    ExpectPackageHolds(Output("once.gr"), files);
    if (before < 0 || written <= 0) {
        GTEST_SKIP() << "the file system under TMPDIR counts no written bytes (tmpfs)";
    }
    const int64_t recording = 8 << 20;
    EXPECT_GE(written, recording);
    EXPECT_LT(written, recording + recording / 4) << "the bytes were written more than once";
}

}  // namespace
