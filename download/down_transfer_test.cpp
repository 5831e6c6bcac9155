// One file's transfer against a server on 127.0.0.1: whole and resumed, wrong replies, errors,
// a full disk, and the causes told.
#include "down_transfer.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/test_certificates.h"

namespace oxla_download {
namespace {

using oxla_standin::PathBehaviour;
using oxla_standin::ReplyOverride;
using oxla_standin::ScriptedReply;
using oxla_standin::StandinOptions;
using oxla_standin::StandinServer;
using oxla_testing::ReadFileOrEmpty;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return data;
}

PathBehaviour Override(ReplyOverride reply) {
    PathBehaviour behaviour;
    behaviour.reply = reply;
    return behaviour;
}

TransferSettings QuickSettings() {
    TransferSettings settings;
    settings.lowSpeedTimeSeconds = 0;
    settings.connectTimeoutSeconds = 10;
    return settings;
}

class DownTransferTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        m_server.AddFile("/files/source.bin", m_source);
    }

    TransferResult Run(const std::string& path, const std::string& target, int64_t knownTotal = 0,
                       TransferHooks hooks = {}) {
        TransferRequest request;
        request.url = m_server.Url(path);
        request.path = target;
        request.knownTotal = knownTotal;
        return RunTransfer(request, QuickSettings(), hooks);
    }

    std::string RangeOfLastRequest() {
        const auto requests = m_server.Requests();
        return requests.empty() ? std::string("<none>") : requests.back().Header("Range");
    }

    TempDir m_dir{"oxla_down_transfer"};
    const std::string m_source = Pattern(300 * 1024 + 17);
    StandinServer m_server{StandinOptions{}};
};

TEST_F(DownTransferTest, FirstTransferTakesTheWholeFileWithoutRange) {
    const std::string target = m_dir.Path("a.bin");
    const TransferResult result = Run("/files/source.bin", target);
    EXPECT_TRUE(result.finished) << result.error;
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(RangeOfLastRequest(), "");
    EXPECT_EQ(result.fileSize, static_cast<int64_t>(m_source.size()));
    EXPECT_TRUE(ReadFileOrEmpty(target) == m_source);
}

TEST_F(DownTransferTest, ResumeAsksForTheRestAndAppendsIt) {
    const std::string target = m_dir.Path("a.bin");
    const size_t have = 12345;
    ASSERT_TRUE(WriteFile(target, m_source.substr(0, have)));
    const TransferResult result =
        Run("/files/source.bin", target, static_cast<int64_t>(m_source.size()));
    EXPECT_TRUE(result.finished) << result.error;
    EXPECT_EQ(result.status, 206);
    EXPECT_EQ(result.offset, static_cast<int64_t>(have));
    EXPECT_EQ(RangeOfLastRequest(), "bytes=12345-");
    EXPECT_TRUE(ReadFileOrEmpty(target) == m_source);
}

// Each reply below would leave a wrong file if it were written: the partial file must stay as
// it was and the transfer must not finish. (Replies that show the server's file changed start
// the file again: down_hostile_test.cpp.)
TEST_F(DownTransferTest, WrongRepliesNeverFinishAndLeaveThePartialFileAlone) {
    const size_t have = 1000;
    const std::string head = m_source.substr(0, have);
    ScriptedReply shifted;
    shifted.status = 206;
    shifted.body = m_source.substr(0, 500);
    shifted.content_type = "application/octet-stream";
    shifted.headers = {{"Content-Range", "bytes 0-499/" + std::to_string(m_source.size())}};
    ScriptedReply noRange = shifted;
    noRange.headers.clear();
    m_server.SetReply("/shifted", shifted);
    m_server.SetReply("/norange", noRange);
    m_server.AddFile("/missing.bin", m_source);
    m_server.SetBehaviour("/missing.bin", Override(ReplyOverride::kNotFound));
    m_server.AddFile("/broken.bin", m_source);
    m_server.SetBehaviour("/broken.bin", Override(ReplyOverride::kServerError));
    PathBehaviour reset;
    reset.reset_after_bytes = 4096;
    m_server.AddFile("/reset.bin", m_source);
    m_server.SetBehaviour("/reset.bin", reset);

    const struct {
        const char* path;
        size_t bytesAfter;  // what the file may hold afterwards
    } cases[] = {
        {"/missing.bin", have},       // 404 page
        {"/broken.bin", have},        // 500 page
        {"/shifted", have},           // 206 from the wrong byte
        {"/norange", have},           // 206 without Content-Range
        {"/reset.bin", have + 4096},  // connection closed early: a partial file, not finished
    };
    for (const auto& c : cases) {
        const std::string target = m_dir.Path(std::string("t") + (c.path + 1));
        ASSERT_TRUE(WriteFile(target, head));
        const TransferResult result =
            Run(c.path, target, static_cast<int64_t>(m_source.size()));
        EXPECT_FALSE(result.finished) << c.path;
        const std::string after = ReadFileOrEmpty(target);
        EXPECT_EQ(after.size(), c.bytesAfter) << c.path;
        EXPECT_TRUE(after == m_source.substr(0, c.bytesAfter)) << c.path;
    }
}

TEST_F(DownTransferTest, ErrorStatusOfAFirstTransferWritesNothing) {
    m_server.SetBehaviour("/files/source.bin", Override(ReplyOverride::kNotFound));
    const std::string target = m_dir.Path("a.bin");
    const TransferResult result = Run("/files/source.bin", target);
    EXPECT_FALSE(result.finished);
    EXPECT_EQ(result.status, 404);
    // Not even an empty file is left in the download folder.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(DownTransferTest, FullDiskFailsTheTransfer) {
    // /dev/full takes the open and refuses every write with ENOSPC.
    const TransferResult result = Run("/files/source.bin", "/dev/full");
    EXPECT_TRUE(result.opened);
    EXPECT_FALSE(result.finished);
    EXPECT_NE(result.error.find("write failed"), std::string::npos) << result.error;
    // A failure before the first byte removes an empty file, but never what is no file.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// Each way a transfer fails gives its cause, which the downloads page words.
TEST_F(DownTransferTest, FailuresAreToldByTheirCause) {
    m_server.AddFile("/missing.bin", m_source);
    m_server.SetBehaviour("/missing.bin", Override(ReplyOverride::kNotFound));
    PathBehaviour reset;
    reset.reset_after_bytes = 4096;
    m_server.AddFile("/reset.bin", m_source);
    m_server.SetBehaviour("/reset.bin", reset);
    // A port nobody listens on: bound, then closed again.
    std::string closedUrl;
    {
        StandinServer closed{StandinOptions{}};
        std::string error;
        ASSERT_TRUE(closed.Start(&error)) << error;
        closedUrl = closed.Url("/files/source.bin");
        closed.Stop();
    }
    const struct {
        std::string url;
        std::string target;
        DownloadFailure failure;
    } cases[] = {
        {m_server.Url("/missing.bin"), m_dir.Path("m.bin"),
         {DownloadFailureCause::kServerRefused, 404}},
        {closedUrl, m_dir.Path("c.bin"), {DownloadFailureCause::kNoConnection}},
        {m_server.Url("/files/source.bin"), m_dir.Path("no/such/folder.bin"),
         {DownloadFailureCause::kFileNotWritable}},
        {m_server.Url("/files/source.bin"), "/dev/full", {DownloadFailureCause::kDiskFull}},
        {m_server.Url("/reset.bin"), m_dir.Path("r.bin"),
         {DownloadFailureCause::kConnectionBroken}},
    };
    for (const auto& c : cases) {
        TransferRequest request;
        request.url = c.url;
        request.path = c.target;
        const TransferResult result = RunTransfer(request, QuickSettings(), {});
        EXPECT_FALSE(result.finished) << c.url;
        const DownloadFailure failure = FailureOf(result);
        EXPECT_EQ(failure.cause, c.failure.cause) << c.url << " " << result.error;
        EXPECT_EQ(failure.code, c.failure.code) << c.url;
    }
}

TEST_F(DownTransferTest, StopRequestAbortsAtTheNextCallback) {
    PathBehaviour stall;
    stall.stall = true;
    stall.stall_at_byte = 64 * 1024;
    m_server.SetBehaviour("/files/source.bin", stall);
    std::atomic<bool> stop{false};
    TransferHooks hooks;
    hooks.shouldStop = [&] { return stop.load(); };
    std::thread transfer([&] {
        const TransferResult result = Run("/files/source.bin", m_dir.Path("a.bin"), 0, hooks);
        EXPECT_FALSE(result.finished);
        // Stopped by the progress callback, or by the write callback on bytes still buffered.
        EXPECT_TRUE(result.curlCode == CURLE_ABORTED_BY_CALLBACK ||
                    result.curlCode == CURLE_WRITE_ERROR)
            << result.curlCode << " " << result.error;
    });
    ASSERT_TRUE(m_server.WaitForStalled("/files/source.bin", 1, oxla_testing::kDefaultWaitBound));
    stop = true;  // the transfer is held by the server: only a callback can notice
    transfer.join();
    m_server.ReleaseStall("/files/source.bin");
}

TEST_F(DownTransferTest, RedirectOnlyToHttpOrHttps) {
    ScriptedReply toFile;
    toFile.status = 302;
    toFile.headers = {{"Location", "file:///etc/hostname"}};
    m_server.SetReply("/tofile", toFile);
    ScriptedReply toSource;
    toSource.status = 302;
    toSource.headers = {{"Location", m_server.Url("/files/source.bin")}};
    m_server.SetReply("/tosource", toSource);

    const std::string refused = m_dir.Path("refused.bin");
    EXPECT_FALSE(Run("/tofile", refused).finished);
    EXPECT_EQ(ReadFileOrEmpty(refused), "");
    EXPECT_EQ(ProbeFileSize(m_server.Url("/tofile"), QuickSettings()), -1);

    const std::string followed = m_dir.Path("followed.bin");
    EXPECT_TRUE(Run("/tosource", followed).finished);
    EXPECT_TRUE(ReadFileOrEmpty(followed) == m_source);
}

TEST_F(DownTransferTest, ProbeGivesTheLengthOrMinusOne) {
    const TransferSettings settings = QuickSettings();
    EXPECT_EQ(ProbeFileSize(m_server.Url("/files/source.bin"), settings),
              static_cast<int64_t>(m_source.size()));
    m_server.AddFile("/missing.bin", m_source);
    m_server.SetBehaviour("/missing.bin", Override(ReplyOverride::kNotFound));
    EXPECT_EQ(ProbeFileSize(m_server.Url("/missing.bin"), settings), -1);
    EXPECT_EQ(ProbeFileSize("http://127.0.0.1:1/none.bin", settings), -1);
    EXPECT_EQ(ProbeFileSize("ftp://127.0.0.1/none.bin", settings), -1);
}

TEST(DownTransferTlsTest, TrustedCaSucceedsAndUnknownCaFails) {
    TempDir dir("oxla_down_tls");
    oxla_standin::TestCertificates certificates;
    std::string error;
    ASSERT_TRUE(oxla_standin::GenerateTestCertificates(dir.Path(), &certificates, &error)) << error;
    StandinOptions options;
    options.cert_file = certificates.cert_file;
    options.key_file = certificates.key_file;
    StandinServer server(options);
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string source = Pattern(5000);
    server.AddFile("/files/tls.bin", source);
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/files/tls.bin";

    TransferSettings trusted = QuickSettings();
    trusted.caFile = certificates.ca_file;
    EXPECT_EQ(ProbeFileSize(url, trusted), 5000);
    TransferRequest request{url, dir.Path("ok.bin"), 0};
    EXPECT_TRUE(RunTransfer(request, trusted, {}).finished);
    EXPECT_TRUE(ReadFileOrEmpty(dir.Path("ok.bin")) == source);

    const TransferSettings system = QuickSettings();  // the system's CAs do not know the test CA
    EXPECT_EQ(ProbeFileSize(url, system), -1);
    request.path = dir.Path("refused.bin");
    const TransferResult refused = RunTransfer(request, system, {});
    EXPECT_FALSE(refused.finished);
    EXPECT_EQ(ReadFileOrEmpty(dir.Path("refused.bin")), "");
}

TEST(DownReplyCheckTest, AcceptsOnlyRepliesThatContinueTheFile) {
    const struct {
        long status;
        int64_t offset;
        const char* range;
        int64_t knownTotal;
        bool accepted;
    } cases[] = {
        {200, 0, "", 0, true},
        {200, 10, "", 100, false},
        {206, 10, "bytes 10-99/100", 100, true},
        {206, 10, "bytes 10-99/*", 100, true},
        {206, 10, "bytes 10-99/100", 0, true},
        {206, 10, "bytes 0-99/100", 100, false},
        {206, 10, "bytes 10-99/200", 100, false},
        {206, 10, "", 100, false},
        {206, 10, "bytes 10-5/100", 100, false},
        {206, 10, "items 10-99/100", 100, false},
        {304, 0, "", 0, false},
        {404, 0, "", 0, false},
        {416, 10, "bytes */10", 10, false},
        {500, 0, "", 0, false},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(IsAcceptableReply(c.status, c.offset, c.range, c.knownTotal, &why), c.accepted)
            << c.status << " " << c.offset << " [" << c.range << "] " << why;
    }
}

}  // namespace
}  // namespace oxla_download

namespace oxla_download {
namespace {

// Sizes past 4 GiB travel in 64 bits: the probe, the resume offset in the Range request, the
// Content-Range check and the write position. Both files are sparse, so the test costs no disk.
TEST(DownLargeFileTest, ProbeAndResumeBeyondFourGigabytes) {
    oxla_testing::TempDir dir("oxla_down_large");
    const int64_t hole = (int64_t{5} << 30) + 7;
    const std::string tail = Pattern(1000);
    ASSERT_TRUE(std::filesystem::create_directory(dir.Path("files")));
    const std::string source = dir.Path("files/large.bin");
    const std::string partial = dir.Path("large.bin");
    {
        std::ofstream out(source, std::ios::binary);
        out.seekp(hole);
        out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    }
    ASSERT_TRUE(WriteFile(partial, ""));
    std::filesystem::resize_file(partial, static_cast<uintmax_t>(hole));
    StandinOptions options;
    options.files_dir = dir.Path("files");
    StandinServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string url = server.Url("/files/large.bin");
    const int64_t total = hole + static_cast<int64_t>(tail.size());

    EXPECT_EQ(ProbeFileSize(url, QuickSettings()), total);
    const TransferResult result = RunTransfer({url, partial, total}, QuickSettings(), {});
    EXPECT_TRUE(result.finished) << result.error;
    EXPECT_EQ(result.offset, hole);
    EXPECT_EQ(result.fileSize, total);
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=" + std::to_string(hole) + "-");
    std::ifstream in(partial, std::ios::binary);
    in.seekg(hole);
    std::string written(tail.size(), '\0');
    in.read(written.data(), static_cast<std::streamsize>(written.size()));
    EXPECT_TRUE(written == tail);
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(partial)), total);
}

}  // namespace
}  // namespace oxla_download
