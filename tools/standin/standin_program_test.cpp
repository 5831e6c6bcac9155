// The oxla-standin program as the run command starts it: it serves on a free port, writes the
// client's configuration for it, answers, and stops cleanly on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "form_signature.h"
#include "jsonsafe/parse.h"
#include "service_addresses.h"
#include "standin_test_util.h"

extern char** environ;

namespace oxla_standin {
namespace {

using oxla_testing::TempDir;
using test::Fetch;
using test::FetchOptions;

class Program {
public:
    // Starts the program with `arguments`; its standard output comes through a pipe.
    explicit Program(const std::vector<std::string>& arguments) {
        int out[2];
        if (pipe(out) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        std::vector<std::string> all = {OXLA_STANDIN_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, OXLA_STANDIN_PROGRAM, &actions, nullptr, argv.data(), environ) !=
            0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = fdopen(out[0], "r");
    }
    ~Program() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_out != nullptr) {
            fclose(m_out);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return m_pid > 0 && m_out != nullptr; }

    // The next line of its output, without the line end; empty at its end.
    std::string ReadLine() {
        char buffer[512];
        if (fgets(buffer, sizeof buffer, m_out) == nullptr) {
            return std::string();
        }
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        return line;
    }

    void Signal(int number) { kill(m_pid, number); }

    // Its exit status, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        pid_t ended = 0;
        if (!oxla_testing::WaitUntil(
                [&] {
                    ended = waitpid(pid, &status, WNOHANG);
                    return ended != 0;
                },
                "the stand-in program to exit")) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        if (ended != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
};

TEST(StandinProgramTest, ServesWritesTheConfigAndStopsOnSigterm) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    const std::string port_file = dir.Path("port");
    Program program({"--port", "0", "--write-config", ini, "--port-file", port_file});
    ASSERT_TRUE(program.Started());

    const std::string line = program.ReadLine();
    const std::string prefix = "oxla-standin: serving ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string base = line.substr(prefix.size());
    EXPECT_EQ(base, "http://127.0.0.1:" +
                        std::to_string(std::stoi(oxla_testing::ReadFileOrEmpty(port_file))));
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(ini).find("ucApiDomain=" + base + "/uc-api/\n"),
              std::string::npos);
    // The instant-messaging endpoint and its admin routes serve beside it.
    const std::string im = program.ReadLine();
    EXPECT_EQ(im.rfind("oxla-standin: instant-messaging endpoint 127.0.0.1:", 0), 0u) << im;
    EXPECT_NE(im.find(", admin http://127.0.0.1:"), std::string::npos) << im;

    // The default fixtures answer.
    FetchOptions post;
    post.method = "POST";
    const test::FetchResult detail =
        Fetch(LocalServiceAddress("ucApiDomain", base) + "user/detail", post);
    EXPECT_EQ(detail.status, 200);
    EXPECT_NE(detail.body.find("\"code\":200"), std::string::npos) << detail.body;

    program.Signal(SIGTERM);
    EXPECT_NE(program.ReadLine().find("stopping"), std::string::npos);
    EXPECT_EQ(program.Wait(), 0);
}

TEST(StandinProgramTest, OnlyWritesTheConfig) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    Program program({"--port", "18123", "--write-config", ini, "--only-write-config"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_NE(oxla_testing::ReadFileOrEmpty(ini).find("ssoDomain=http://127.0.0.1:18123/sso/\n"),
              std::string::npos);
}

TEST(StandinProgramTest, BadArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},
        {"--cert", "only-a-cert.pem"},
        {"--only-write-config"},
        {"--no-such-option"},
        {"--port"},
        {"--head-deadline-ms", "0"},
        {"--keep-requests", "-1"},
        {"--demo-account", "no-password"},
        {"--demo-account", ":password-only"},
        {"--demo-account", "account-only:"},
        {"--sign-in-asks", "maybe"},
    };
    // All started before any is waited for: each refusal is a whole program start, and one
    // after another they took over 10 s on a loaded machine.
    std::vector<std::unique_ptr<Program>> programs;
    for (const std::vector<std::string>& arguments : cases) {
        programs.push_back(std::make_unique<Program>(arguments));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(programs[i]->Started()) << cases[i][0];
        EXPECT_EQ(programs[i]->Wait(), 2) << cases[i][0];
    }
}

// A demo account: the sign-on form hands a ticket to that account with its exact password only,
// and the user API then answers for that ticket alone.
TEST(StandinProgramTest, DemoAccountSignsInWithItsPasswordOnly) {
    Program program({"--port", "0", "--salt", "demo-salt", "--demo-account", "15500000000:Demo#1"});
    ASSERT_TRUE(program.Started());
    const std::string line = program.ReadLine();
    const std::string prefix = "oxla-standin: serving ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string base = line.substr(prefix.size());
    EXPECT_EQ(line.find("Demo#1"), std::string::npos);

    FetchOptions post;
    post.method = "POST";
    const std::string signOn = LocalServiceAddress("ssoDomain", base) + "pc/pc-lg";
    // The pieces signed as the client signs them: decoded, sorted, joined, then the salt.
    auto signedForm = [](const std::string& m, const std::string& p, const std::string& sent) {
        return "m=" + m + "&p=" + sent + "&signature=" +
               Md5LowerHex("m=" + m + "&p=" + p + "demo-salt");
    };
    post.body = signedForm("15500000000", "Demo#1", "Demo%231");
    const test::FetchResult accepted = Fetch(signOn, post);
    EXPECT_NE(accepted.body.find("\"status\":\"200\""), std::string::npos) << accepted.body;
    post.body = signedForm("15500000000", "Demo#2", "Demo%232");
    EXPECT_NE(Fetch(signOn, post).body.find("\"status\":\"500\""), std::string::npos);
    post.body = signedForm("13800000001", "Oxla#10001", "Oxla%2310001");
    EXPECT_NE(Fetch(signOn, post).body.find("\"status\":\"400\""), std::string::npos);

    post.body.clear();
    const std::string userDetail = LocalServiceAddress("ucApiDomain", base) + "user/detail";
    const test::FetchResult detail = Fetch(userDetail, post);
    EXPECT_NE(detail.body.find("\"code\":300"), std::string::npos) << detail.body;

    // The QR road's confirmed code signs the demo account in too: its ticket opens that user.
    const std::string sso = LocalServiceAddress("ssoDomain", base);
    // Signed as the client signs: the pieces sorted and joined, then the salt.
    auto signedPieces = [](const std::string& joined) {
        return joined + "&signature=" + Md5LowerHex(joined + "demo-salt");
    };
    post.body = signedPieces("timestrap=1");
    const test::FetchResult code = Fetch(sso + "pc-thr/code-url", post);
    const std::string key = "\"ticket\":\"";
    const size_t at = code.body.find(key);
    ASSERT_NE(at, std::string::npos) << code.body;
    const std::string qr = code.body.substr(at + key.size(),
                                            code.body.find('"', at + key.size()) - at - key.size());
    post.body = signedPieces("source=pc&ticket=" + qr);
    std::string confirmed;
    for (int poll = 0; poll < 3; ++poll) {
        confirmed = Fetch(sso + "pc-thr/pc-lrs", post).body;
    }
    EXPECT_NE(confirmed.find("\"status\":\"200\""), std::string::npos) << confirmed;
    const size_t ticketAt = confirmed.find(key);
    ASSERT_NE(ticketAt, std::string::npos) << confirmed;
    const std::string ticket = confirmed.substr(
        ticketAt + key.size(), confirmed.find('"', ticketAt + key.size()) - ticketAt - key.size());
    post.body.clear();
    post.cookie = "d_t=" + ticket;
    const test::FetchResult user = Fetch(userDetail, post);
    EXPECT_NE(user.body.find("\"code\":200"), std::string::npos) << user.body;

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// The roads a person cannot reach with the plain demo, for walking the client: the demo account's
// right password asked for an SMS code or a bound mobile first, and every class held back by an
// unpaid instalment.
TEST(StandinProgramTest, TheDemoSignInCanAskFirstAndItsClassesCanBeHeldBack) {
    Program program({"--port", "0", "--salt", "demo-salt", "--demo-account", "15500000000:Demo#1",
                     "--sign-in-asks", "bind", "--unpaid-instalment"});
    ASSERT_TRUE(program.Started());
    const std::string line = program.ReadLine();
    const std::string prefix = "oxla-standin: serving ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string base = line.substr(prefix.size());
    FetchOptions post;
    post.method = "POST";
    post.body = "m=15500000000&p=Demo%231&signature=" +
                Md5LowerHex("m=15500000000&p=Demo#1demo-salt");
    const test::FetchResult asked =
        Fetch(LocalServiceAddress("ssoDomain", base) + "pc/pc-lg", post);
    EXPECT_NE(asked.body.find("\"status\":\"202\""), std::string::npos) << asked.body;
    EXPECT_NE(asked.body.find("\"sessionId\":\"standin-session-201\""), std::string::npos)
        << asked.body;
    EXPECT_EQ(asked.body.find("ticket"), std::string::npos) << asked.body;

    post.body.clear();
    post.cookie = "d_t=standin-ticket-10001";
    post.headers = {"cs: 1"};
    const test::FetchResult staging =
        Fetch(LocalServiceAddress("ucApiDomain", base) + "user/classChapter/checkStaging", post);
    EXPECT_NE(staging.body.find("\"staging\":false"), std::string::npos) << staging.body;

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// The demo's replays can be walked from the outside: the recording site's sign-in names an
// index whose files are the build's recording byte for byte (whole and by range), the cloud
// lesson's package is a zip of the same files, the courseware is a PDF, and the chapters hold
// each state of a lesson.
TEST(StandinProgramTest, DemoServesItsRecordedLessonCloudPackageAndLessonStates) {
    Program program({"--port", "0"});
    ASSERT_TRUE(program.Started());
    const std::string line = program.ReadLine();
    const std::string prefix = "oxla-standin: serving ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string base = line.substr(prefix.size());
    const std::string demo = OXLA_STANDIN_DEMO_DIR;
    const std::string flv = oxla_testing::ReadFileOrEmpty(demo + "/record.flv");
    const std::string xml = oxla_testing::ReadFileOrEmpty(demo + "/record.xml");
    ASSERT_GT(flv.size(), 2u * 1024 * 1024);
    ASSERT_EQ(flv.substr(0, 3), "FLV");

    const test::FetchResult signIn = Fetch(base + "/webcast/site/loginVodEnhanced?id=demo-rec-102");
    const std::string key = "\"xmlUrl\":\"";
    const size_t at = signIn.body.find(key);
    ASSERT_NE(at, std::string::npos) << signIn.body;
    const std::string indexUrl =
        signIn.body.substr(at + key.size(), signIn.body.find('"', at + key.size()) - at - key.size());
    const std::string index = Fetch(indexUrl).body;
    EXPECT_NE(index.find("name=\"record.flv\" size=\"" + std::to_string(flv.size()) + "\""),
              std::string::npos) << index;
    const std::string folder = indexUrl.substr(0, indexUrl.rfind('/') + 1);
    EXPECT_EQ(Fetch(folder + "record.xml").body, xml);
    EXPECT_TRUE(Fetch(folder + "record.flv").body == flv);
    FetchOptions tail;
    tail.range = std::to_string(flv.size() - 5000) + "-";
    const test::FetchResult part = Fetch(folder + "record.flv", tail);
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == flv.substr(flv.size() - 5000));

    // The package, listed by unzip: the two files at their sizes.
    TempDir dir("standin_demo");
    const test::FetchResult package = Fetch(base + "/files/cloud/vid-101.zip");
    ASSERT_EQ(package.status, 200);
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("p.zip"), package.body));
    FILE* listing = popen(("unzip -l " + dir.Path("p.zip")).c_str(), "r");
    std::string listed;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, listing) != nullptr) listed += buffer;
    EXPECT_EQ(pclose(listing), 0);
    EXPECT_NE(listed.find(std::to_string(flv.size()) + " "), std::string::npos) << listed;
    EXPECT_NE(listed.find("record.xml"), std::string::npos) << listed;
    EXPECT_EQ(Fetch(LocalServiceAddress("tupianDomain", base) + "/doc/101.pdf").body.substr(0, 5),
              "%PDF-");

    FetchOptions chapters;
    chapters.method = "POST";
    chapters.cookie = "d_t=demo";
    chapters.headers = {"cs: demo-cs"};
    chapters.body = R"({"cs":"demo-cs","classId":501})";
    const std::string list =
        Fetch(LocalServiceAddress("ucApiDomain", base) + "user/classChapter/getNewChapterList",
              chapters).body;
    for (const char* state : {"\"courseStatus\":2",   // live
                              "\"courseStatus\":1",   // not begun
                              "\"type\":1,\"courseVideoId\":\"vid-101\"",  // cloud replay
                              "\"type\":2,\"courseVideoId\":\"demo-rec-102\"",  // recorded
                              R"(\"video\":{\"status\":0})",  // replay expired
                              "\"courseIsBuy\":false", "\"hasBigClassData\":true"}) {
        EXPECT_NE(list.find(state), std::string::npos) << state;
    }

    // Every class the audit windows offer has lessons to sit in on.
    FetchOptions audits;
    audits.method = "POST";
    audits.cookie = "d_t=demo";
    audits.headers = {"cs: demo-cs"};
    const std::string offered =
        Fetch(LocalServiceAddress("ucApiDomain", base) + "user/classChapter/auditList", audits)
            .body;
    Json::Value offer;
    ASSERT_TRUE(jsonsafe::Parse(offered, &offer)) << offered;
    std::set<int64_t> classIds;
    for (const char* list : {"auditRecord", "classesStart", "classesOver"}) {
        for (const Json::Value& row : offer["result"][list]) classIds.insert(row["classId"].asInt64());
    }
    ASSERT_FALSE(classIds.empty()) << offered;
    for (const int64_t classId : classIds) {
        chapters.body = R"({"auditClassId":)" + std::to_string(classId) +
                        R"(,"clientType":1,"cs":"demo-cs"})";
        const std::string reply =
            Fetch(LocalServiceAddress("ucApiDomain", base) + "user/classChapter/getNewChapterList",
                  chapters).body;
        Json::Value root;
        ASSERT_TRUE(jsonsafe::Parse(reply, &root)) << reply;
        EXPECT_EQ(root["code"].asInt(), 200) << classId;
        const Json::Value& audited = root["result"]["chapters"];
        EXPECT_TRUE(audited.isArray() && !audited.empty() && !audited[0]["courseList"].empty())
            << classId << " " << reply;
    }

    // The video courses' covers are pictures of their own (each carries its title).
    const std::string tupian = LocalServiceAddress("tupianDomain", base);
    const test::FetchResult cover701 = Fetch(tupian + "/group1/cover/701.png");
    const test::FetchResult cover702 = Fetch(tupian + "/group1/cover/702.png");
    EXPECT_EQ(cover701.status, 200);
    EXPECT_EQ(cover701.body.substr(0, 4), "\x89PNG");
    EXPECT_GT(cover701.body.size(), 1000u);  // a picture, not a blank dot
    EXPECT_NE(cover701.body, cover702.body);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace oxla_standin
