// The special-topic reminder of the my-classes page (see myclass_window.h): the page's button,
// the automatic showing (at most three per class, deferred while the one-time hint shows), and
// the picture, downloaded once into the user's resource folder under the MD5 of its address.
#include <filesystem>
#include <mutex>

#include "base_util.h"
#include "class_notice_logic.h"
#include "client_log.h"
#include "imsdk/nim_cpp.h"
#include "myclass_window.h"
#include "session_manager.h"
#include "user_manager.h"
#include "win32/profile.h"
#include "win32/utf16.h"

namespace {

constexpr char kResultDoShow[] = "DoShowSpecialTopicCourseReminder";
constexpr char kResultDownloaded[] = "DownloadSpecialTopicCourseReminderImage";
constexpr char kButton[] = "btn_special_topic_course_reminder";

bool SamePath(const std::string& a, const std::wstring& b) {
    namespace fs = std::filesystem;
    return fs::path(a).lexically_normal() == fs::path(UTF16ToUTF8(b)).lexically_normal();
}

}  // namespace

// Shared by the page and its picture downloads: closed when the page goes, so that a download
// ending later hands nothing to it.
struct CMyClassUI::ReminderGate {
    explicit ReminderGate(HWND w) : window(w) {}
    const HWND window;
    std::mutex mutex;
    bool open = true;  // guarded by mutex
};

void CMyClassUI::RevokeReminderDownloads() {
    if (m_reminderGate == nullptr) return;
    std::lock_guard<std::mutex> lock(m_reminderGate->mutex);
    m_reminderGate->open = false;
}

CSessionManager* CMyClassUI::Session() const {
    return m_deps.session != nullptr ? m_deps.session : CSessionManager::GetInstance();
}

std::wstring CMyClassUI::ResourceFolder() const {
    if (!m_deps.resourceFolder.empty()) return m_deps.resourceFolder;
    return GetUserAppDataDir(CUserManager::GetInstance()->GetAppDataAccount()) + L"res/";
}

// The counters take a text of the signed-in user that they do not use; never the ticket.
std::string CMyClassUI::UserText() const { return CUserManager::GetInstance()->GetUserInfo().userId; }

void CMyClassUI::StartSpecialTopicReminder(const std::string& cs, const std::string& address) {
    CheckSpecialTopicCourseReminder(cs, UTF8ToUTF16(address));
}

void CMyClassUI::CloseSpecialTopicReminder() {
    if (m_deps.closeSpecialTopic) m_deps.closeSpecialTopic();
}

void CMyClassUI::SetSpecialTopicReminderButton(const std::string& address) {
    if (!m_owner.Check("CMyClassUI", "SetSpecialTopicReminderButton")) return;
    uikit::CControlUI* button = Child(kButton);
    if (button == nullptr) return;
    if (!address.empty()) {
        button->SetEnabled(true);
        button->SetVisible(true);
        button->SetUserData(UTF8ToUTF16(address));
    } else {
        button->SetVisible(false);
        button->SetUserData(L"");
    }
}

void CMyClassUI::CheckSpecialTopicCourseReminder(const std::string& cs,
                                                 const std::wstring& address) {
    if (!m_owner.Check("CMyClassUI", "CheckSpecialTopicCourseReminder")) return;
    SetSpecialTopicReminderButton(UTF16ToUTF8(address));
    if (address.empty()) return;
    const UINT showTip =
        GetPrivateProfileIntW(L"AppSet", L"ShowTip", 1, Session()->IniPath().c_str());
    if (showTip == 1) {
        // The hint is still up: its button shows the picture (and counts it).
        if (uikit::CControlUI* tip = Child("ver_tip")) tip->SetUserData(address);
        return;
    }
    if (!Session()->ShouldShowSpecialTopicReminder(UserText(), cs)) return;
    // Posted: the picture comes once the class load that got here has finished.
    auto message = std::make_unique<HttpResultMsg>(kResultDoShow, cs);
    message->SetPayload(address);
    PostHttpResult(m_hWnd, std::move(message));
}

void CMyClassUI::OnDoShowSpecialTopicCourseReminder(bool count, const std::string& cs,
                                                    const std::wstring& address) {
    if (!m_owner.Check("CMyClassUI", "OnDoShowSpecialTopicCourseReminder")) return;
    const std::string url = SpecialTopicPictureUrl(m_deps.addresses.tupian, UTF16ToUTF8(address));
    const std::wstring folder = ResourceFolder();
    if (!FilePathIsExist(folder, true)) CreateDirectoryRecursively(folder);
    const std::wstring local = SpecialTopicPicturePath(folder, url);
    if (FilePathIsExist(local, false)) {
        if (count) Session()->CountSpecialTopicReminder(UserText(), cs);
        if (m_deps.showSpecialTopic) m_deps.showSpecialTopic(local, m_hWnd);
        return;
    }
    uikit::CControlUI* button = Child(kButton);
    if (button != nullptr) button->SetEnabled(false);  // until the download ends
    if (m_reminderGate == nullptr) m_reminderGate = std::make_shared<ReminderGate>(m_hWnd);
    auto done = [gate = m_reminderGate, cs, count, local](int code, const std::string& path) {
        OnDownloadSpecialTopicCourseReminderImageCallback(gate, cs, count, local, code, path);
    };
    const bool started = m_deps.download ? m_deps.download(url, std::move(done))
                                         : nim::NOS::DownloadResource(url, std::move(done));
    if (!started) {
        LOG_WARNING << "the picture download was refused";
        if (button != nullptr) button->SetEnabled(true);
    }
}

void CMyClassUI::OnDownloadSpecialTopicCourseReminderImageCallback(
    const std::shared_ptr<ReminderGate>& gate, const std::string& cs, bool count,
    const std::wstring& cachePath, int code, const std::string& filePath) {
    LOG_DEBUG << "szCs:[" << cs << "] res_code:[" << code << "] file_path:[" << filePath << "]";
    const std::wstring written = UTF8ToUTF16(filePath);
    const bool exists = !filePath.empty() && FilePathIsExist(written, false);
    std::string shown = filePath;
    if (code != 200) {
        if (exists) DeleteFileByPath(written);
        shown.clear();  // tells the page that the download failed
    } else if (!exists) {
        return;  // nothing to show; the button stays off until the next class load
    } else if (!SamePath(filePath, cachePath)) {
        // The picture is looked for under its own name next time.
        std::error_code error;
        std::filesystem::copy_file(filePath, UTF16ToUTF8(cachePath),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (!error) shown = UTF16ToUTF8(cachePath);
    }
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (!gate->open) {
            LOG_WARNING << "the my-classes page went before its picture arrived: dropped";
            return;
        }
    }
    // Posted, not sent: the picture is a modal window, and a send would hold the SDK's one
    // callback thread (every other download and message of the SDK) until it is closed.
    auto message = std::make_unique<HttpResultMsg>(kResultDownloaded, shown);
    message->intValue = count ? 1 : 0;
    message->SetPayload(UTF8ToUTF16(cs));
    PostHttpResult(gate->window, std::move(message));
}

void CMyClassUI::OnDownloadSpecialTopicCourseReminderImage(bool count, const std::wstring& cs,
                                                           const std::wstring& path) {
    if (!m_owner.Check("CMyClassUI", "OnDownloadSpecialTopicCourseReminderImage")) return;
    if (uikit::CControlUI* button = Child(kButton)) button->SetEnabled(true);
    if (path.empty()) return;  // a failed download
    const std::string& current = m_page->CurrentClass().cs;
    if (cs != UTF8ToUTF16(current)) {
        LOG_WARNING << "当前班级已改变 szCs:[" << UTF16ToUTF8(cs) << "] CurClassCs:[" << current
                    << "]";
        return;
    }
    if (count) Session()->CountSpecialTopicReminder(UserText(), current);
    if (m_deps.showSpecialTopic) m_deps.showSpecialTopic(path, m_hWnd);
}

bool CMyClassUI::HandleReminderResult(HttpResultMsg& result) {
    if (result.name == kResultDoShow) {
        const std::optional<std::wstring> address = result.TakePayload<std::wstring>();
        if (!address) return true;
        // Posted during an earlier class load: a class switch since then drops it.
        if (result.data != m_page->CurrentClass().cs) {
            LOG_WARNING << "a reminder of an earlier class was dropped";
            return true;
        }
        OnDoShowSpecialTopicCourseReminder(true, result.data, *address);
        return true;
    }
    if (result.name == kResultDownloaded) {
        const std::optional<std::wstring> cs = result.TakePayload<std::wstring>();
        if (cs) OnDownloadSpecialTopicCourseReminderImage(result.intValue != 0, *cs,
                                                          UTF8ToUTF16(result.data));
        return true;
    }
    return false;
}
