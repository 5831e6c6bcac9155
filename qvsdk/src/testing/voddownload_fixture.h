// Test-only, internal to qvsdk's tests: the fixture of the download object's tests (a stand-in
// recording site, objects made as the client makes them, package checks by our reader and an
// independent one) and the lesson files they publish.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvrecorder/recordindex.h"
#include "qvsdk_test_support.h"

namespace qvsdk_test {

using oxla_standin::VodFile;

struct Destroyer {
    void operator()(IVodDownload* download) const { DestroyVodDownload(download); }
};
using DownloadPtr = std::unique_ptr<IVodDownload, Destroyer>;

inline std::string Pattern(size_t size, char seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>(seed + (i * 7 + i / 251) % 61);
    }
    return text;
}

inline std::vector<VodFile> Lesson() {
    return {{"record.xml", "<conf version=\"1\"/>\n"},
            {"v1.flv", Pattern(300000, 'a')},
            {"page 1.txt", Pattern(5000, 'A')}};
}

// The package CGRFile writes when it is handed `files` one after another once all are there.
inline std::string SequentialPackage(const oxla_testing::TempDir& dir, const std::string& tag,
                                     const std::vector<VodFile>& files) {
    const std::string folder = dir.Path("sequential-" + tag);
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    CGRFile sequential;
    EXPECT_EQ(sequential.Init(folder + ".gr", 0, 0), QV_OK);
    for (const auto& file : files) {
        EXPECT_TRUE(oxla_testing::WriteFile(folder + "/" + file.name, file.content));
        EXPECT_EQ(sequential.AddFile(folder + "/" + file.name), QV_OK);
    }
    sequential.Close();
    return oxla_testing::ReadFile(folder + ".gr").value_or("");
}

// Each file's name and size, as the recording's index lists them (the entries a package's
// record is read with).
inline std::vector<qvrecorder::RecordFileEntry> EntriesOf(const std::vector<VodFile>& files) {
    std::vector<qvrecorder::RecordFileEntry> entries;
    for (const auto& file : files) {
        entries.push_back({file.name, static_cast<int64_t>(file.content.size())});
    }
    return entries;
}

inline int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

class VodDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvsdk_test::UseTestEnvironment(m_dir);
        std::string error;
        ASSERT_TRUE(m_site.Start(&error)) << error;
    }

    std::string Domain() const { return "127.0.0.1:" + std::to_string(m_site.Port()); }
    std::string Output(const std::string& name) const { return m_dir.Path("out/" + name); }
    std::string Cache(const std::string& name) const { return m_dir.Path("cache/" + name); }

    // An object set up as the client sets it up: webcast, recording id, no login data.
    DownloadPtr Make(RecordingSink* sink, const std::string& cache, const std::string& output,
                     const std::string& vodId = "1001") {
        DownloadPtr download(CreateVodDownload());
        download->SetDomain(Domain().c_str());
        download->SetServiceType(0);
        download->SetVodId(vodId.c_str(), true);
        download->SetLocalPath(output.c_str());
        download->SetCachePath(cache.c_str());
        download->SetSink(sink);
        return download;
    }

    // Publishes `files` as recording `tag`, which the site signs in to, and writes their package
    // as CGRFile writes it once all are there (SequentialPackage): its path.
    std::string PublishLesson(const std::string& tag, const std::vector<VodFile>& files) {
        oxla_standin::SetVodSignInReply(
            m_site, oxla_standin::VodSignInAccepted(
                        oxla_standin::PublishVodRecording(m_site, tag, files)));
        SequentialPackage(m_dir, tag, files);
        return m_dir.Path("sequential-" + tag) + ".gr";
    }

    // Downloads into `cache` until the site holds `heldPath` after `heldAt` bytes and `begun`
    // says so, then cancels: the unfinished package stays in the cache folder with its record.
    void LeaveUnfinishedWhenHeld(const std::string& cache, const std::string& output,
                                 const std::string& heldPath, size_t heldAt,
                                 const std::function<bool()>& begun) {
        oxla_standin::PathBehaviour stall;
        stall.stall = true;
        stall.stall_at_byte = heldAt;
        m_site.SetBehaviour(heldPath, stall);
        RecordingSink sink;
        DownloadPtr download = Make(&sink, cache, output);
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(m_site.WaitForStalled(heldPath, 1, oxla_testing::kDefaultWaitBound));
        ASSERT_TRUE(oxla_testing::WaitUntil(begun, "the last file begun in the package"));
        EXPECT_EQ(download->CancelDownload(), 0);
        DrainNetworkThreads();
        EXPECT_EQ(sink.Finals(), 0);
        m_site.SetBehaviour(heldPath, oxla_standin::PathBehaviour{});
        m_site.ReleaseStall(heldPath);
    }

    // Every network thread has run what was posted to it before this call.
    void DrainNetworkThreads() {
        auto* manager = qvnet::CThreadManager::Instance();
        oxla_testing::BoundedEvent drained;
        const size_t count = manager->GetNetworkThreadCount();
        for (size_t i = 0; i < count; ++i) {
            manager->GetNextNetworkThread()->PostFunction([&drained] { drained.Signal(); });
        }
        drained.WaitFor(static_cast<int>(count), "the network threads to drain their queues");
    }

    // The package opens with the container reader and holds exactly the site's files.
    void ExpectPackageHolds(const std::string& package, const std::vector<VodFile>& files) {
        CGRFileReader reader;
        ASSERT_EQ(reader.Open(package), QV_OK);
        ASSERT_EQ(reader.Entries().size(), files.size());
        const std::string folder = m_dir.Path("unpacked" + std::to_string(++m_unpacks));
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(reader.Entries()[i]->name, files[i].name);
            ASSERT_EQ(reader.SaveFile2Path(reader.Entries()[i].get(), folder), QV_OK);
            EXPECT_TRUE(oxla_testing::ReadFile(folder + "/" + files[i].name) == files[i].content)
                << files[i].name;
        }
        EXPECT_EQ(IsGRFile(package, "gr", nullptr), 1);

        const std::string independent = folder + "-py";
        ASSERT_EQ(::mkdir(independent.c_str(), 0700), 0);
        const std::string command = std::string(QVSDK_PYTHON) + " " + QVSDK_READ_GR + " '" +
                                    package + "' '" + independent + "' > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        for (const auto& file : files) {
            EXPECT_TRUE(oxla_testing::ReadFile(independent + "/" + file.name) == file.content)
                << "independent reader: " << file.name;
        }
    }

    // LeaveUnfinishedWhenHeld with `tag`'s cache folder and output: the site serves
    // `stalledPath` whole again afterwards.
    void LeaveUnfinished(const std::string& tag, const std::string& stalledPath, size_t stallAt,
                         const std::function<bool()>& begun) {
        LeaveUnfinishedWhenHeld(Cache(tag), Output(tag + ".gr"), stalledPath, stallAt, begun);
    }

    // The package at `package` is the one at `expected` byte for byte (cmp).
    static void ExpectSameBytes(const std::string& expected, const std::string& package) {
        const std::string command = "cmp -s '" + expected + "' '" + package + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::vector<oxla_standin::RecordedRequest> RequestsFor(const std::string& path) const {
        std::vector<oxla_standin::RecordedRequest> found;
        for (auto& request : m_site.Requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    oxla_testing::TempDir m_dir{"qvsdk"};
    LogCollector m_log;
    oxla_standin::StandinServer m_site{oxla_standin::StandinOptions{}};
    int m_unpacks = 0;
};

}  // namespace qvsdk_test
