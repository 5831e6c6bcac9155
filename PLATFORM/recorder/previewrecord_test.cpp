// The preview of a package: unpacked into the media root, served with the web player page by
// the local server on a new port each time, and cleaned away when it stops.
#include "previewrecord.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"
#include "localrecorder.h"
#include "recordmodule.h"
#include "PLATFORM/simplehttpsvr/simplehttpsvr.h"
#include "PLATFORM/tp/http/testing/http_test_support.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

const std::string kPage = "<html>web player</html>";

class PreviewRecordTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        fs::create_directories(dir.Path("prog/webplayer"));
        fs::create_directories(dir.Path("tmp"));
        WriteFile(dir.Path("prog/webplayer/record.html"), kPage);
        CLocalRecorder::SetTempPathForTesting(dir.Path("tmp") + "/");
        // The zip fixtures use their own password: the setting stands in for the built-in one.
        ASSERT_EQ(SetRecordModePassword(0, grtest::kZipPassword), QV_OK);
        uint32_t flag = 0;
        ASSERT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
    }
    void TearDown() override {
        preview.reset();
        UnInitRecordModule();
        SetRecordModePassword(0, "");
        CLocalRecorder::SetTempPathForTesting("");
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }
    std::string Page() { return dir.Path("prog/webplayer/record.html"); }
    std::string Media(const std::string& name = "") { return dir.Path("tmp/qzmediatmp/media/" + name); }

    // GET `target` beside the page at `address` ("http://127.0.0.1:<port>/<secret>/<page>"),
    // as the page's relative addresses do; the body.
    static std::string Get(const std::string& address, const std::string& target) {
        const std::string rest = address.substr(std::string("http://").size());
        const std::string host = rest.substr(0, rest.find('/'));
        const std::string folder = rest.substr(host.size(), rest.rfind('/') - host.size());
        httptest::RawClient client(static_cast<uint16_t>(std::stoi(host.substr(host.find(':') + 1))));
        EXPECT_TRUE(
            client.Send("GET " + folder + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        const std::string head = client.ReadHead();
        const size_t at = head.find("Content-Length: ");
        return at == std::string::npos ? std::string("(no length) ") + head
                                       : client.ReadExactly(std::stoull(head.substr(at + 16)));
    }

    TempDir dir{"preview"};
    std::unique_ptr<CPreviewRecord> preview = std::make_unique<CPreviewRecord>();
};

TEST_F(PreviewRecordTest, PackageIsServedWithThePageAndASecondPreviewUnpacksAndServesAnew) {
    std::string first;
    ASSERT_EQ(preview->Preview(grtest::Fixture("v1.gr"), Page(), first), QV_OK);
    ASSERT_EQ(first.rfind("http://127.0.0.1:", 0), 0u) << first;
    // The page lies under the server's secret segment, and so does everything it fetches.
    EXPECT_TRUE(std::regex_match(
        first, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{32}/record\\.html")))
        << first;
    EXPECT_EQ(Get(first, "/record.html"), kPage);
    EXPECT_EQ(Get(first, "/media/record.xml"), ReadFile(grtest::Fixture("plain/record.xml")));
    EXPECT_EQ(grtest::Listing(Media()), grtest::Listing(grtest::Fixture("plain")));

    // The same package again: unpacked anew into the emptied folder, on a server started anew
    // (its port is drawn again, from a clock seed: within one second it is the same one).
    WriteFile(Media("stale.dat"), "from the first preview");
    std::string second;
    ASSERT_EQ(preview->Preview(grtest::Fixture("v1.gr"), Page(), second), QV_OK);
    EXPECT_FALSE(fs::exists(Media("stale.dat")));
    EXPECT_EQ(Get(second, "/media/record.xml"), ReadFile(grtest::Fixture("plain/record.xml")));

    EXPECT_EQ(preview->StopPreview(true), QV_OK);
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path("tmp/qzmediatmp")));
    EXPECT_TRUE(fs::exists(Page()));
}

TEST_F(PreviewRecordTest, PackagesThatAreNotContainersAreUnpackedAsZipsWithTheModulePassword) {
    // A zip named like a container fails the header test and takes the zip road.
    fs::copy_file(grtest::Fixture("good.zip"), dir.Path("zip-named.gr"));
    for (const std::string& package : {grtest::Fixture("good.zip"), dir.Path("zip-named.gr")}) {
        SCOPED_TRACE(package);
        std::string address;
        ASSERT_EQ(preview->Preview(package, Page(), address), QV_OK);
        EXPECT_EQ(Get(address, "/media/record.xml"), ReadFile(grtest::Fixture("plain/record.xml")));
    }
    // With another password the zip cannot be read: no server, no address.
    ASSERT_EQ(SetRecordModePassword(0, "wrong"), QV_OK);
    uint32_t flag = 0;
    ASSERT_EQ(InitRecordModule(nullptr, 0, flag), QV_OK);
    std::string address;
    EXPECT_NE(preview->Preview(grtest::Fixture("good.zip"), Page(), address), QV_OK);
    EXPECT_EQ(address, "");
    EXPECT_FALSE(preview->ServerStartedForTesting());
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
}

TEST_F(PreviewRecordTest, RefusalsStartNothing) {
    struct Case {
        std::string package;
        std::string page;
        QvResult rv;
    };
    const Case cases[] = {
        {"", Page(), QV_ERROR_INVALID_ARG},
        {grtest::Fixture("v1.gr"), "", QV_ERROR_INVALID_ARG},
        {grtest::Fixture("v1.gr"), "record.html", QV_ERROR_INVALID_ARG},  // no folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        std::string address;
        EXPECT_EQ(preview->Preview(c.package, c.page, address), c.rv);
        EXPECT_EQ(address, "");
        EXPECT_FALSE(fs::exists(dir.Path("tmp/qzmediatmp")));
        EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
    }
}

TEST_F(PreviewRecordTest, ModuleEntryChecksThePackageAndStopsForGood) {
    std::string address;
    EXPECT_EQ(PreviewRecordPackage(dir.Path("missing.gr"), Page(), address),
              QV_ERROR_FAILURE);
    EXPECT_EQ(PreviewRecordPackage("", Page(), address), QV_ERROR_INVALID_ARG);
    ASSERT_EQ(PreviewRecordPackage(grtest::Fixture("v1.gr"), Page(), address), QV_OK);
    EXPECT_EQ(Get(address, "/record.html"), kPage);
    // The preview brings the process's record download manager, whose save folder is ours
    // alone.
    ASSERT_NE(GetRecordDownloadMgr(), nullptr);
    struct stat info {};
    ASSERT_EQ(::lstat(dir.Path("tmp/qzndowntmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(StopRecordPreview(), QV_OK);
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path("tmp/qzmediatmp")));
    EXPECT_EQ(StopRecordPreview(), QV_OK);
    // It goes with the module, and its folder with it.
    EXPECT_EQ(UnInitRecordModule(), QV_OK);
    EXPECT_EQ(GetRecordDownloadMgr(), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path("tmp/qzndowntmp")));
}

}  // namespace
