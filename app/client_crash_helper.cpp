// A client that crashes during its start-up, right after the crash filter is in place, for
// client_crash_test.cpp. Its program folder comes from OXLA_CLIENT_FOLDER, because the restart
// receives only {program, "/AppCrash", report path}; each start appends "start<TAB>argv..." to
// "starts.log" there. With OXLA_CLIENT_SIGNON set, each start also writes a sign-on page (as a
// signed-in client has one open) before it crashes, and appends "<pid><TAB><page path>" to
// "pages.log".
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "client_config.h"
#include "client_start.h"
#include "signon_page.h"
#include "win32/crash.h"
#include "win32/utf16.h"

int main(int argc, char** argv) {
    const char* folder = getenv("OXLA_CLIENT_FOLDER");
    if (folder == nullptr) {
        return 2;
    }
    {
        std::ofstream starts(std::string(folder) + "/starts.log", std::ios::app);
        starts << "start";
        for (int i = 1; i < argc; ++i) {
            starts << '\t' << argv[i];
        }
        starts << '\n';
    }
    SetProgramFolderForTesting(win32::Utf8ToUtf16Lenient(folder));
    ClientStartOptions options;
    options.startedAfterCrash = win32::IsCrashRestart(argc, argv);
    const bool signOn = getenv("OXLA_CLIENT_SIGNON") != nullptr;
    options.onStep = [folder, signOn](const std::string& step) {
        if (step == "crash filter" && signOn) {
            const std::string page = PathOfFileAddress(WriteSignOnPage("https://sso.test/?tc=T"));
            std::ofstream pages(std::string(folder) + "/pages.log", std::ios::app);
            pages << getpid() << '\t' << page << std::endl;
        }
        if (step == "im") {
            // A write to a page that allows no access: a real fault, not a sanitizer report.
            void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(page) = 1;
        }
    };
    return RunClient(L"", options);
}
