// Test-only program: a client process that runs the download engine on its main thread, so
// that a test can kill it in the middle of its downloads and start it again on the same
// database. Prints one line per class-window message ("started <uid>", "end <uid> <value>")
// and "done" once every task it queued has finished.
//
//   oxla_download_child <data folder> <download folder> <base URL> start <count>
//       queues <count> files <base URL>/files/r<i>.bin as uids r<i> (again: as a person asks
//       once more for files, some of them perhaps complete)
//   oxla_download_child <data folder> <download folder> <base URL> resume
//       queues every unfinished stored record again, as the downloads page's resume button does
//   oxla_download_child <data folder> <download folder> <base URL> lesson <uid> <recording id>
//                       [stop-at-finish]
//       queues the recorded lesson as uid (its name "<uid>.gr"), the recording site being the
//       base URL's host; with stop-at-finish the process prints "library finished" when the
//       library reports the lesson finished, and stops itself (SIGSTOP) before the queue hears
//       of it, for the test to kill it there
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "app/base_util.h"
#include "app/db_manager.h"
#include "app/service_domains.h"
#include "down_manager.h"
#include "down_messages.h"
#include "down_settings.h"
#include "gr_download_manager.h"
#include "qvsdk/qvsdk.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

std::set<std::string> g_pending;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

LRESULT ClassWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DOWN_STARTED:
            Say("started " + reinterpret_cast<const DownloadRecord*>(lParam)->uid);
            return 0;
        case WM_DOWN_END: {
            const std::string uid = *reinterpret_cast<const std::string*>(wParam);
            Say("end " + uid + " " + std::to_string(lParam));
            CDownManager::OnDownTaskEnd(uid);
            if (lParam == DOWN_END_FINISHED && g_pending.erase(uid) > 0 && g_pending.empty()) {
                Say("done");
                PostQuitMessage(0);
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The task's uid must be in g_pending already: a file found complete ends inside this call.
void Queue(const std::string& name, const std::string& uid, const std::string& url,
           int videoProvider = 1, const std::string& recordingId = "") {
    const int64_t scheduleId = 0;
    const int standard = 0;
    CDownManager::AddDownTask(UTF8ToUTF16(name), UTF8ToUTF16(uid), UTF8ToUTF16(url), L"", L"",
                              &scheduleId, &standard, 0, videoProvider, recordingId);
}

// The library's download object, whose finish stops the process before the queue hears of it.
class StoppingAtFinish : public IVodDownload, public IVodDownloadSink {
public:
    StoppingAtFinish() : m_real(CreateVodDownload()) {}
    ~StoppingAtFinish() override { DestroyVodDownload(m_real); }

    void SetDomain(const char* domain) override { m_real->SetDomain(domain); }
    void SetServiceType(int type) override { m_real->SetServiceType(type); }
    void SetVodId(const char* id, bool isVodId) override { m_real->SetVodId(id, isVodId); }
    void SetLoginInfo(const char* account, const char* password) override {
        m_real->SetLoginInfo(account, password);
    }
    void SetVodPwd(const char* password) override { m_real->SetVodPwd(password); }
    void SetNickName(const char* name) override { m_real->SetNickName(name); }
    void SetLocalPath(const char* path) override { m_real->SetLocalPath(path); }
    void SetCachePath(const char* path) override { m_real->SetCachePath(path); }
    void SetSink(IVodDownloadSink* sink) override {
        m_sink = sink;
        m_real->SetSink(this);
    }
    int StartDownload() override { return m_real->StartDownload(); }
    int CancelDownload() override { return m_real->CancelDownload(); }
    int PauseDownload() override { return m_real->PauseDownload(); }
    int ResumeDownload() override { return m_real->ResumeDownload(); }

    void OnVodDownloadStatus(IVodDownload*, int status, int percent, int error) override {
        if (status == VODDOWNLOAD_FIHISH) {
            Say("library finished");
            ::raise(SIGSTOP);
        }
        m_sink->OnVodDownloadStatus(this, status, percent, error);
    }

private:
    IVodDownload* const m_real;
    IVodDownloadSink* m_sink = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    const std::string base = argv[3];
    const std::string mode = argv[4];
    CDbManager::GetInstance()->SetUser(argv[1], "1001");
    CDbManager::GetInstance()->SaveDownloadPath(argv[2]);
    oxla_download::TransferSettings settings;
    settings.lowSpeedTimeSeconds = 0;
    oxla_download::SetTransferSettings(settings);
    HWND window = win32::CreateWindowWithProcedure(0, L"ChildClassWindow", L"", 0, 0, 0, 0, 0,
                                                   HWND_MESSAGE, &ClassWindow);
    CDownManager::SetClassWindow(window);

    if (mode == "start" && argc > 5) {
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            g_pending.insert("r" + std::to_string(i));
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = "r" + std::to_string(i) + ".bin";
            Queue(name, "r" + std::to_string(i), base + "/files/" + name);
        }
    } else if (mode == "lesson" && argc > 6) {
        const std::string uid = argv[5];
        // The recording site is the stand-in's host, over plain http.
        grVideoDomain = base.substr(base.find("://") + 3);
        if (InitVodDownloadEnv() != 0 || SetVodDownloadScheme("http") != 0) {
            return 1;
        }
        if (argc > 7 && std::string(argv[7]) == "stop-at-finish") {
            SetVodDownloadFactoryForTesting(
                {[]() -> IVodDownload* { return new StoppingAtFinish; },
                 [](IVodDownload* download) { delete download; }});
        }
        g_pending.insert(uid);
        Queue(uid + ".gr", uid, "/unused", 2, argv[6]);
    } else if (mode == "resume") {
        const auto unfinished = CDbManager::GetInstance()->GetUnfinishedDownloads();
        for (const DownloadRecord& record : unfinished) {
            g_pending.insert(record.uid);
        }
        for (const DownloadRecord& record : unfinished) {
            Queue(record.fileName, record.uid, record.fileUrl);
        }
    }
    if (g_pending.empty()) {
        Say("done");
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    if (mode == "lesson") {
        ClearVodDownloadEnv();
    }
    return 0;
}
