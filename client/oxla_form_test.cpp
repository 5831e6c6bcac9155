// The OxlaForm program itself, as a process in a program folder of its own against the
// stand-in: it shows its first window, ends through its shut-down on SIGTERM and logs no
// secret; and a second start that names a file hands off and ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/client_secrets.h"
#include "im/im_endpoint.h"
#include "program_folder.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OxlaFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("OXLA_HEADLESS", "1");  // the program inherits it: no display even if one is named
        oxla_standin::StandinOptions options;
        options.fixtures_dir = OXLA_STANDIN_FIXTURES;
        standin_ = std::make_unique<oxla_standin::StandinServer>(options);
        std::string error;
        ASSERT_TRUE(standin_->Start(&error)) << error;
        ASSERT_TRUE(im_.Start(&error)) << error;
        // The program folder as the build lays it out: the program and every library it
        // loads by name, linked (copied across file systems).
        const fs::path built = fs::path(OXLA_FORM_PATH).parent_path();
        oxla_testing::LinkOrCopyFile(OXLA_FORM_PATH, program_);
        for (const LibraryByName& library : LibrariesLoadedByName()) {
            if (!fs::exists(dir_.Path(library.fileName)))
                oxla_testing::LinkOrCopyFile(built / library.fileName, dir_.Path(library.fileName));
        }
        const std::string ini = dir_.Path("OxlaLogConf.ini");
        ASSERT_TRUE(standin_->WriteLocalConfig(ini, &error)) << error;
        // [local] is the file's last section; verbose records, so that the secrets test sees all.
        std::string text =
            oxla_testing::ReadFileOrEmpty(ini) + "imEndpoint=" + im_.Address() + "\n";
        text = "[global]\ndefault_loglevel=6\n" + text.substr(text.find('\n') + 1);
        ASSERT_TRUE(oxla_testing::WriteFile(ini, text));
    }

    // Starts the program with `args`; its standard output is read from the returned descriptor.
    pid_t Spawn(const std::vector<std::string>& args, int* stdoutFd) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> texts = {program_};
        texts.insert(texts.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& t : texts) {
            argv.push_back(t.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        *stdoutFd = out[0];
        return pid;
    }

    // Reads until `line` appears or the output ends; the text read.
    static std::string ReadUntil(int fd, const std::string& line) {
        std::string text;
        char buffer[512];
        while (text.find(line) == std::string::npos) {
            const ssize_t n = read(fd, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

    oxla_testing::TempDir dir_{"oxla_form"};
    std::string program_ = dir_.Path("OxlaForm");
    std::unique_ptr<oxla_standin::StandinServer> standin_;
    oxla_standin::ImEndpoint im_;
    oxla_testing::ScopedEnvironment env_;  // OXLA_HEADLESS
};

TEST_F(OxlaFormTest, ShowsItsFirstWindowAndShutsDownOnSigterm) {
    int out = -1;
    const pid_t pid = Spawn({}, &out);
    const std::string text = ReadUntil(out, "OxlaForm: sign-in window shown");
    EXPECT_NE(text.find("headless"), std::string::npos) << text;
    ASSERT_NE(text.find("sign-in window shown"), std::string::npos) << text;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = oxla_testing::ReadFileOrEmpty(dir_.Path("Log/OxlaClientChat.log"));
    EXPECT_NE(log.find("the local version is latest."), std::string::npos) << log;
    EXPECT_NE(log.find("app logout"), std::string::npos) << "the shut-down ran";
    for (size_t i = 0; i < kClientSecretCount; ++i) {
        const auto secret = static_cast<ClientSecret>(i);
        const std::string value = GetClientSecret(secret);
        EXPECT_EQ(log.find(value), std::string::npos)
            << "the log holds " << GetClientSecretInfo(secret).iniKey;
    }
}

// Regression: the web engine was built in its own folder and never put beside the program, so
// the messages page's content view stayed empty outside the tests.
TEST_F(OxlaFormTest, FindsEveryLibraryItLoadsByNameInItsFolderAndNamesAMissingOne) {
    const std::string missingLine = "a library the program loads by name is missing";
    // "" is the whole folder; then each file in turn is taken away.
    std::vector<std::string> removed = {""};
    for (const LibraryByName& library : LibrariesLoadedByName()) {
        if (std::find(removed.begin(), removed.end(), library.fileName) == removed.end())
            removed.push_back(library.fileName);
    }
    for (const std::string& file : removed) {
        SCOPED_TRACE("without " + (file.empty() ? std::string("nothing") : file));
        fs::remove_all(dir_.Path("Log"));
        const std::string aside = dir_.Path("aside.so");
        if (!file.empty())
            fs::rename(dir_.Path(file), aside);
        int out = -1;
        const pid_t pid = Spawn({}, &out);
        // Without the HTTP tools there is no window: the program ends by itself.
        const std::string text = ReadUntil(out, "OxlaForm: sign-in window shown");
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(out);
        if (!file.empty())
            fs::rename(aside, dir_.Path(file));
        const std::string log = oxla_testing::ReadFileOrEmpty(dir_.Path("Log/OxlaClientChat.log"));
        if (file.empty()) {
            EXPECT_EQ(log.find(missingLine), std::string::npos) << log;
            EXPECT_NE(text.find("sign-in window shown"), std::string::npos) << text;
        } else {
            EXPECT_NE(log.find(missingLine), std::string::npos) << log;
            EXPECT_NE(log.find("file:[" + file + "]"), std::string::npos) << log;
        }
    }
}

TEST_F(OxlaFormTest, ASecondStartNamingAFileHandsItOffAndEndsAtOnce) {
    ASSERT_TRUE(oxla_testing::WriteFile(dir_.Path("lesson.GR"), "not ours"));
    int out = -1;
    const pid_t pid = Spawn({dir_.Path("lesson.GR")}, &out);
    const std::string text = ReadUntil(out, "sign-in window shown");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.find("sign-in window shown"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_.Path("Log"))) << "nothing was started";
    EXPECT_TRUE(standin_->Requests().empty());
}

}  // namespace
