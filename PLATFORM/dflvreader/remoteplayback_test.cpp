// Remote playback against the stand-in's file server on 127.0.0.1: a recording made by the
// recorder is mirrored into a save folder; an interrupted run leaves exactly its pending names
// in the resume list and a resumed run completes them; the proxy prefix rewrites the files'
// addresses; names that are no plain file name never reach a path.
#include "dflvreader/remoteplayback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PLATFORM/dflvreader/testing/httprequest_test_support.h"
#include "PLATFORM/dflvreader/testing/recording_test_support.h"
#include "qvbase/configreader.h"
#include "tools/standin/standin_server.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_standin::PathBehaviour;
using oxla_standin::StandinOptions;
using oxla_standin::StandinServer;

using dflvtest::FilesOf;
using dflvtest::MakeRecording;

class RemotePlaybackTest : public dflvtest::DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        source = folder->Path("source") + "/";
        save = folder->Path("save") + "/";
        fs::create_directories(source);
        fs::create_directories(save);
        MakeRecording(source);
        recording = FilesOf(source);
        StandinOptions options;
        server = std::make_unique<StandinServer>(options);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        Serve("/rec/");
    }
    void TearDown() override {
        OnNetwork([&] {
            playback.reset();
            return QV_OK;
        });
        if (server) {
            server->Stop();
        }
        DownloadTest::TearDown();
    }
    void Serve(const std::string& prefix) {
        for (const auto& [name, bytes] : recording) {
            server->AddFile(prefix + name, bytes);
        }
    }
    QvResult StartPlayback(bool resume, const std::string& url = "") {
        return OnNetwork([&] {
            playback = std::make_unique<CRemotePlayback>();
            return playback->Init(url.empty() ? server->Url("/rec/record.xml") : url,
                                  save + "record.xml", save, resume);
        });
    }
    template <class F>
    auto Peek(F read) {
        decltype(read()) value{};
        OnNetwork([&] {
            value = read();
            return QV_OK;
        });
        return value;
    }
    bool WaitForPending(size_t count, const std::string& what) {
        return oxla_testing::WaitUntil(
            [&] {
                return Peek([&] {
                    return playback->GetState() == CRemotePlayback::kIndexStored &&
                           playback->GetPendingNames().size() == count;
                });
            },
            what);
    }
    std::vector<std::string> ListOnDisk() {
        std::vector<std::string> names;
        const auto bytes = oxla_testing::ReadFile(save + CRemotePlayback::kListName);
        if (bytes) {
            EXPECT_TRUE(ParseDownloadInfo(*bytes, &names));
        }
        return names;
    }
    std::vector<std::string> DataFiles() const {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : recording) {
            if (name != "record.xml" && name.find(".flv") == std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }

    std::string source, save;
    std::map<std::string, std::string> recording;
    std::unique_ptr<StandinServer> server;
    std::unique_ptr<CRemotePlayback> playback;  // used on the network thread only
};

TEST_F(RemotePlaybackTest, ServedRecordingIsMirroredIntoTheSaveFolder) {
    ASSERT_GE(DataFiles().size(), 3u);
    ASSERT_EQ(StartPlayback(false), QV_OK);
    ASSERT_TRUE(WaitForPending(0, "every file of the recording"));
    EXPECT_EQ(FilesOf(save), recording);
    EXPECT_FALSE(fs::exists(save + CRemotePlayback::kListName));
    // Each file once.
    std::set<std::string> paths;
    for (const auto& request : server->Requests()) {
        EXPECT_TRUE(paths.insert(request.path).second) << request.path;
    }
}

TEST_F(RemotePlaybackTest, InterruptedRunLeavesItsPendingNamesAndTheResumedRunFinishes) {
    const std::vector<std::string> data = DataFiles();
    PathBehaviour stall;
    stall.stall = true;
    stall.stall_at_byte = 1000;  // the first data file stops after 1000 bytes
    std::string first;
    {
        CXmlReader reader;
        ASSERT_EQ(reader.Init(source + "record.xml", false), QV_OK);
        std::vector<std::string> names;
        reader.GetFileList(&names);
        ASSERT_FALSE(names.empty());
        first = names.front();
    }
    server->SetBehaviour("/rec/" + first, stall);
    ASSERT_EQ(StartPlayback(false), QV_OK);
    ASSERT_TRUE(server->WaitForStalled("/rec/" + first, 1, oxla_testing::kDefaultWaitBound));
    ASSERT_TRUE(WaitForPending(data.size(), "the video to complete while the data file stalls"));
    OnNetwork([&] {
        playback.reset();  // the interrupted run stores its list
        return QV_OK;
    });
    std::vector<std::string> listed = ListOnDisk();
    std::vector<std::string> expected = data;
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    server->SetBehaviour("/rec/" + first, PathBehaviour{});
    server->ClearRequests();
    ASSERT_EQ(StartPlayback(true), QV_OK);
    ASSERT_TRUE(WaitForPending(0, "the resumed run to complete"));
    EXPECT_EQ(FilesOf(save), recording);
    EXPECT_FALSE(fs::exists(save + CRemotePlayback::kListName));
    // The stalled file was asked from where it stopped.
    bool resumed = false;
    for (const auto& request : server->Requests()) {
        if (request.path == "/rec/" + first) {
            resumed = request.Header("Range") == "bytes=1000-";
        }
        EXPECT_EQ(request.path.find("record.flv"), std::string::npos) << "complete video refetched";
    }
    EXPECT_TRUE(resumed);
}

TEST_F(RemotePlaybackTest, ProxyPrefixCarriesHostAndPathOfTheFiles) {
    const std::string hostPort = "127.0.0.1:" + std::to_string(server->Port());
    Serve("/mirror/" + hostPort + "/rec/");
    ASSERT_EQ(
        CConfigReader::WriteStringParam("general", "ProxyURL", server->Url("/mirror").c_str()), 1);
    CConfigReader::Save();
    ASSERT_EQ(StartPlayback(false), QV_OK);
    EXPECT_EQ(Peek([&] { return playback->GetBaseUrl(); }),
              server->Url("/mirror/" + hostPort + "/rec/"));
    ASSERT_TRUE(WaitForPending(0, "every file through the prefix"));
    EXPECT_EQ(FilesOf(save), recording);
    for (const auto& request : server->Requests()) {
        if (request.path != "/rec/record.xml") {  // the index comes from its own address
            EXPECT_EQ(request.path.rfind("/mirror/" + hostPort + "/rec/", 0), 0u) << request.path;
        }
    }
}

TEST_F(RemotePlaybackTest, BaseAddressTable) {
    struct Case {
        std::string proxy, url, base;
    };
    const std::vector<Case> cases = {
        {"", "http://h:81/a/b/record.xml", "http://h:81/a/b/"},
        {"http://p/m", "http://h:81/a/record.xml", "http://p/m/h:81/a/"},
        {"http://p/m/", "https://h/record.xml", "http://p/m/h/"},
        {"", "record.xml", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CConfigReader::WriteStringParam("general", "ProxyURL", c.proxy.c_str());
        CConfigReader::Save();
        StartPlayback(false, c.url);
        EXPECT_EQ(Peek([&] { return playback->GetBaseUrl(); }), c.base);
    }
}

// A resume list from elsewhere: names with a folder, "..", a duplicate and an over-long record.
TEST_F(RemotePlaybackTest, ResumeListTakesOnlyPlainNamesOnceAndStopsAtABadRecord) {
    Serve("/");
    std::vector<std::string> names = {"record.flv",   "../record.xml", "sub/x.txt",
                                      DataFiles()[0], DataFiles()[0],  "second.flv"};
    std::string list = FormatDownloadInfo(names);
    list += std::string("\xff\x7f", 2) + "never read";  // a length of 32767
    server->AddFile("/rec/second.flv", "second video");
    ASSERT_TRUE(oxla_testing::WriteFile(save + CRemotePlayback::kListName, list));
    ASSERT_EQ(StartPlayback(true), QV_OK);
    ASSERT_TRUE(WaitForPending(0, "the resumed names"));
    std::set<std::string> asked;
    for (const auto& request : server->Requests()) {
        asked.insert(request.path);
    }
    EXPECT_EQ(asked, (std::set<std::string>{"/rec/record.flv", "/rec/second.flv",
                                            "/rec/" + DataFiles()[0]}));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(save + "second.flv"), "second video");
    EXPECT_FALSE(fs::exists(folder->Path("record.xml")));
    EXPECT_TRUE(log.Contains("too long, len=32767"));
}

// "a.txt" cannot be fetched; "xa.txt", whose name holds it, completes. The failed one is
// released, the next started, and only the completed name leaves the list.
TEST_F(RemotePlaybackTest, FailedDataFileStaysPendingAndCompletionMatchesWholeNames) {
    server->AddFile("/rec/xa.txt", "xa");
    oxla_standin::PathBehaviour missing;
    missing.reply = oxla_standin::ReplyOverride::kNotFound;
    server->SetBehaviour("/rec/a.txt", missing);
    ASSERT_TRUE(oxla_testing::WriteFile(save + CRemotePlayback::kListName,
                                        FormatDownloadInfo({"a.txt", "xa.txt"})));
    ASSERT_EQ(StartPlayback(true), QV_OK);
    ASSERT_TRUE(WaitForPending(1, "xa.txt to complete"));
    EXPECT_EQ(Peek([&] { return playback->GetPendingNames(); }), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(save + "xa.txt"), "xa");
    OnNetwork([&] {
        playback.reset();
        return QV_OK;
    });
    EXPECT_EQ(ListOnDisk(), std::vector<std::string>{"a.txt"});
}

// "a.txt" breaks off on a server without ranges (its download ends with an error after its
// first answer): the slot is freed, "b.txt" follows, and "a.txt" stays pending.
TEST_F(RemotePlaybackTest, DataFileEndingInErrorFreesItsSlotForTheNext) {
    httptest::ScriptedServer scripted(
        {{dflvtest::Response("200 OK", "Content-Length: 100\r\n", std::string(50, 'a')), true},
         {dflvtest::Response("200 OK", "Content-Length: 2\r\n", "bb")}});
    ASSERT_TRUE(oxla_testing::WriteFile(save + CRemotePlayback::kListName,
                                        FormatDownloadInfo({"a.txt", "b.txt"})));
    ASSERT_EQ(StartPlayback(true, Url(scripted.port, "/r/record.xml")), QV_OK);
    ASSERT_TRUE(WaitForPending(1, "b.txt after the failed a.txt"));
    EXPECT_EQ(Peek([&] { return playback->GetPendingNames(); }), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(save + "b.txt"), "bb");
    EXPECT_FALSE(fs::exists(save + "a.txt"));
    ASSERT_EQ(scripted.Requests().size(), 2u);
    EXPECT_NE(scripted.Requests()[0].find("GET /r/a.txt"), std::string::npos);
}

TEST(CachePathTest, Table) {
    struct Case {
        std::string url;
        bool ok;
        std::string file, folder;
    };
    const std::vector<Case> cases = {
        {"http://host:8080/a/b/record.xml", true, "/c/host_8080/a/b/record.xml",
         "/c/host_8080/a/b/"},
        {"http://host/a//./record.xml?ticket=1#x", true, "/c/host/a/record.xml", "/c/host/a/"},
        {"host/record.xml", true, "/c/host/record.xml", "/c/host/"},
        {"http://host/a/../../etc/record.xml", false, "", ""},
        {"http://host/a\\..\\record.xml", false, "", ""},
        {std::string("http://host/a\0b/record.xml", 27), false, "", ""},
        {"http://host", false, "", ""},
        {"http://host/" + std::string(600, 'x'), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string file, folder;
        EXPECT_EQ(BuildCachePath(c.url, "/c/", &file, &folder), c.ok);
        if (c.ok) {
            EXPECT_EQ(file, c.file);
            EXPECT_EQ(folder, c.folder);
        }
    }
}

}  // namespace
