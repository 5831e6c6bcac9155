// The special-topic reminder of the my-classes page (see myclass_reminder.h).
#include "myclass_reminder.h"

#include <filesystem>
#include <mutex>

#include "app/base_util.h"
#include "pages/myclass/panels/class_notice_logic.h"
#include "app/client_log.h"
#include "imsdk/nim_cpp.h"
#include "app/manager/session_manager.h"
#include "app/manager/user/user_manager.h"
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

// Shared by the reminder and its picture downloads: closed when the reminder goes, so that a
// download ending later hands nothing to the page.
struct SpecialTopicReminder::Gate {
    explicit Gate(HWND w) : window(w) {}
    const HWND window;
    std::mutex mutex;
    bool open = true;  // guarded by mutex
};

SpecialTopicReminder::SpecialTopicReminder(Deps deps) : m_deps(std::move(deps)) {}

SpecialTopicReminder::~SpecialTopicReminder() {
    if (m_gate == nullptr) return;
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->open = false;
}

uikit::CControlUI* SpecialTopicReminder::Child(const std::string& name) const {
    return m_deps.child ? m_deps.child(name) : nullptr;
}

CSessionManager* SpecialTopicReminder::Session() const {
    return m_deps.session != nullptr ? m_deps.session : CSessionManager::GetInstance();
}

std::wstring SpecialTopicReminder::ResourceFolder() const {
    if (!m_deps.resourceFolder.empty()) return m_deps.resourceFolder;
    return GetUserAppDataDir(CUserManager::GetInstance()->GetAppDataAccount()) + L"res/";
}

// The counters take a text of the signed-in user that they do not use; never the ticket.
std::string SpecialTopicReminder::UserText() const {
    return CUserManager::GetInstance()->GetUserInfo().userId;
}

void SpecialTopicReminder::SetSpecialTopicReminderButton(const std::string& address) {
    if (!m_owner.Check()) return;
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

void SpecialTopicReminder::CheckSpecialTopicCourseReminder(const std::string& cs,
                                                           const std::wstring& address) {
    if (!m_owner.Check()) return;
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
    PostHttpResult(m_deps.window, std::move(message));
}

void SpecialTopicReminder::OnDoShowSpecialTopicCourseReminder(bool count, const std::string& cs,
                                                              const std::wstring& address) {
    if (!m_owner.Check()) return;
    const std::string url = SpecialTopicPictureUrl(m_deps.tupianDomain, UTF16ToUTF8(address));
    const std::wstring folder = ResourceFolder();
    if (!FilePathIsExist(folder, true)) CreateDirectoryRecursively(folder);
    const std::wstring local = SpecialTopicPicturePath(folder, url);
    if (FilePathIsExist(local, false)) {
        if (count) Session()->CountSpecialTopicReminder(UserText(), cs);
        if (m_deps.showSpecialTopic) m_deps.showSpecialTopic(local, m_deps.window);
        return;
    }
    uikit::CControlUI* button = Child(kButton);
    if (button != nullptr) button->SetEnabled(false);  // until the download ends
    if (m_gate == nullptr) m_gate = std::make_shared<Gate>(m_deps.window);
    auto done = [gate = m_gate, cs, count, local](int code, const std::string& path) {
        OnPictureDownloaded(gate, cs, count, local, code, path);
    };
    const bool started = m_deps.download ? m_deps.download(url, std::move(done))
                                         : nim::NOS::DownloadResource(url, std::move(done));
    if (!started) {
        LOG_WARNING << "the picture download was refused";
        if (button != nullptr) button->SetEnabled(true);
    }
}

void SpecialTopicReminder::OnPictureDownloaded(const std::shared_ptr<Gate>& gate,
                                               const std::string& cs, bool count,
                                               const std::wstring& cachePath, int code,
                                               const std::string& filePath) {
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

void SpecialTopicReminder::OnDownloadSpecialTopicCourseReminderImage(bool count,
                                                                     const std::wstring& cs,
                                                                     const std::wstring& path) {
    if (!m_owner.Check()) return;
    if (uikit::CControlUI* button = Child(kButton)) button->SetEnabled(true);
    if (path.empty()) return;  // a failed download
    const std::string current = m_deps.currentClass ? m_deps.currentClass() : std::string();
    if (cs != UTF8ToUTF16(current)) {
        LOG_WARNING << "当前班级已改变 szCs:[" << UTF16ToUTF8(cs) << "] CurClassCs:[" << current
                    << "]";
        return;
    }
    if (count) Session()->CountSpecialTopicReminder(UserText(), current);
    if (m_deps.showSpecialTopic) m_deps.showSpecialTopic(path, m_deps.window);
}

bool SpecialTopicReminder::HandleResult(HttpResultMsg& result) {
    if (result.name == kResultDoShow) {
        const std::optional<std::wstring> address = result.TakePayload<std::wstring>();
        if (!address) return true;
        // Posted during an earlier class load: a class switch since then drops it.
        if (!m_deps.currentClass || result.data != m_deps.currentClass()) {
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
