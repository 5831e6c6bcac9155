// The folder picker over a dialog program: answers, cancels, requests, the child's signals and
// its bound.
#include "win32/folder_picker.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "oxla_testing/child_process.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace {

// Sets or clears DISPLAY and WAYLAND_DISPLAY for one test and puts them back afterwards.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const char* display) {
        m_env.Set("WAYLAND_DISPLAY", std::nullopt);
        m_env.Set("DISPLAY", display ? std::optional<std::string>(display) : std::nullopt);
    }

private:
    oxla_testing::ScopedEnvironment m_env;
};

// A stand-in dialog program: records its arguments one a line, prints `answer` and exits with
// `status`.
std::string WriteDialogScript(const oxla_testing::TempDir& dir, const std::string& answer,
                              int status) {
    const std::string script = dir.Path("dialog.sh");
    oxla_testing::WriteFile(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" +
                                        dir.Path("args.txt") + "'; done\nprintf '%s' '" +
                                        answer + "'\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    return script;
}

class ScopedPicker {
public:
    explicit ScopedPicker(win32::FolderPicker* picker)
        : m_old(win32::SetFolderPickerForTesting(picker)) {}
    ~ScopedPicker() { win32::SetFolderPickerForTesting(m_old); }

private:
    win32::FolderPicker* m_old;
};

std::wstring Browse(BROWSEINFOW& info) {
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    if (!list)
        return L"<cancelled>";
    WCHAR path[MAX_PATH] = L"junk";
    const BOOL ok = SHGetPathFromIDListW(list, path);
    CoTaskMemFree(list);
    return ok ? std::wstring(path) : L"<no path>";
}

TEST(FolderPicker, DialogProgramAnswerBecomesPathAndDisplayName) {
    oxla_testing::TempDir dir;
    ScopedDisplay display(":99");
    win32::DialogFolderPicker dialog(
        WriteDialogScript(dir, "/home/学生/下载 files/\n", 0));
    ScopedPicker scoped(&dialog);

    WCHAR name[MAX_PATH] = L"old";
    BROWSEINFOW info;
    info.pszDisplayName = name;
    info.lpszTitle = L"选择文件夹:";
    info.ulFlags = BIF_RETURNFSANCESTORS;
    EXPECT_EQ(Browse(info), L"/home/学生/下载 files/");
    EXPECT_STREQ(name, L"下载 files");
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(dir.Path("args.txt")),
              "--file-selection\n--directory\n--title=选择文件夹:\n");
}

TEST(FolderPicker, CancelsLeaveEverythingUnchanged) {
    struct Case {
        const char* what;
        const char* display;
        std::string answer;
        int status;
        bool programExists;
    };
    const Case cases[] = {
        {"user cancelled", ":99", "", 1, true},
        {"failed after printing", ":99", "/tmp\n", 5, true},
        {"empty answer", ":99", "\n", 0, true},
        {"relative answer", ":99", "tmp\n", 0, true},
        {"no display", nullptr, "/tmp\n", 0, true},
        {"program missing", ":99", "/tmp\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        oxla_testing::TempDir dir;
        ScopedDisplay display(c.display);
        std::string program = WriteDialogScript(dir, c.answer, c.status);
        if (!c.programExists)
            program = dir.Path("no-such-dialog");
        win32::DialogFolderPicker dialog(program);
        ScopedPicker scoped(&dialog);
        WCHAR name[MAX_PATH] = L"old";
        BROWSEINFOW info;
        info.pszDisplayName = name;
        EXPECT_EQ(Browse(info), L"<cancelled>");
        EXPECT_STREQ(name, L"old");
        if (!c.display) {
            EXPECT_FALSE(std::filesystem::exists(dir.Path("args.txt"))) << "dialog started";
        }
    }
}

struct FixedPicker : win32::FolderPicker {
    std::optional<std::wstring> answer;
    std::vector<win32::FolderPickRequest> requests;
    std::optional<std::wstring> Pick(const win32::FolderPickRequest& request) override {
        requests.push_back(request);
        return answer;
    }
};

TEST(FolderPicker, RequestCarriesOwnerTitleAndFlagsAndLongPathsAreRefused) {
    FixedPicker picker;
    ScopedPicker scoped(&picker);
    const HWND owner = reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234));
    BROWSEINFOW info;
    info.hwndOwner = owner;
    info.lpszTitle = L"pick";
    info.ulFlags = BIF_RETURNFSANCESTORS;
    picker.answer = L"/";
    EXPECT_EQ(Browse(info), L"/");
    ASSERT_EQ(picker.requests.size(), 1u);
    EXPECT_EQ(picker.requests[0].owner, owner);
    EXPECT_EQ(picker.requests[0].title, L"pick");
    EXPECT_EQ(picker.requests[0].flags, BIF_RETURNFSANCESTORS);

    // A path that does not fit the caller's MAX_PATH buffer is refused, never truncated.
    picker.answer = L"/" + std::wstring(MAX_PATH, L'a');
    EXPECT_EQ(Browse(info), L"<no path>");
    picker.answer = L"/" + std::wstring(MAX_PATH - 2, L'a');
    EXPECT_EQ(Browse(info), *picker.answer);

    WCHAR path[MAX_PATH] = L"junk";
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
    EXPECT_STREQ(path, L"");
    EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
    CoTaskMemFree(nullptr);
}

}  // namespace

// The dialog program starts with no signal blocked and none ignored, whatever the calling thread
// blocks (the HTTP pool's threads block SIGPIPE) or the process ignores.
TEST(FolderPicker, DialogProgramStartsWithAnEmptySignalMaskAndDefaultDispositions) {
    oxla_testing::TempDir dir;
    ScopedDisplay display(":99");
    const std::string script = dir.Path("dialog.sh");
    oxla_testing::WriteFile(script, "#!/bin/sh\n" +
                                        oxla_testing::ShellSignalStateLine(
                                            "'" + dir.Path("signals.txt") + "'") +
                                        "printf /tmp\n");
    chmod(script.c_str(), 0755);
    win32::DialogFolderPicker dialog(script);
    ScopedPicker scoped(&dialog);

    std::thread caller([&] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        struct sigaction ignore {};
        struct sigaction old {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &old);
        WCHAR name[MAX_PATH] = L"";
        BROWSEINFOW info{};
        info.pszDisplayName = name;
        EXPECT_EQ(Browse(info), L"/tmp");
        sigaction(SIGINT, &old, nullptr);
    });
    caller.join();
    // Signals 32 and 33 belong to the C library's threads and are left as it keeps them.
    const std::string signals = oxla_testing::ReadFileOrEmpty(dir.Path("signals.txt"));
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    ASSERT_EQ(std::sscanf(signals.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2)
        << signals;
    EXPECT_EQ(blocked & 0x7fffffffULL, 0u) << signals;
    EXPECT_EQ(ignored & 0x7fffffffULL, 0u) << signals;
}

// A dialog that never answers (the person walked away, or the program hangs) is closed at the
// picker's bound as a cancel; the program is gone afterwards.
TEST(FolderPicker, ADialogThatNeverAnswersIsClosedAtTheBound) {
    oxla_testing::TempDir dir;
    ScopedDisplay display(":99");
    const std::string script = dir.Path("dialog.sh");
    const std::string pidFile = dir.Path("pid");
    oxla_testing::WriteFile(script, "#!/bin/sh\necho $$ > '" + pidFile + ".part'\nmv '" + pidFile +
                                        ".part' '" + pidFile + "'\nexec sleep 1000\n");
    chmod(script.c_str(), 0755);
    win32::DialogFolderPicker dialog(script, 200);
    ScopedPicker scoped(&dialog);
    WCHAR name[MAX_PATH] = L"old";
    BROWSEINFOW info{};
    info.pszDisplayName = name;
    EXPECT_EQ(Browse(info), L"<cancelled>");
    EXPECT_STREQ(name, L"old");
    // Under load the program may be stopped before it wrote its id: then only the rest holds.
    const std::string pid = oxla_testing::ReadFileOrEmpty(pidFile);
    if (!pid.empty()) {
        EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the dialog still runs";
    }
}
