// The special-topic reminder of the my-classes page: the page's button, the automatic showing (at
// most three per class, deferred while the one-time hint shows), and the picture, downloaded once
// into the user's resource folder under the MD5 of its address. Owned by the page's control
// (CMyClassUI), which hands it the reminder's results and its calls; it reaches the page only
// through the functions it is given. UI thread of the class window; a picture download's
// completion (IM SDK thread) only posts to that thread, and only while the reminder lives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/http_request.h"
#include "threadcheck/owner_thread.h"
#include "uikit/control.h"
#include "win32/types.h"

class CSessionManager;

class SpecialTopicReminder {
public:
    struct Deps {
        HWND window = nullptr;  // the class window: results are posted to it, it owns the picture
        // The page's control of `name`; null when the skin lacks it.
        std::function<uikit::CControlUI*(const std::string& name)> child;
        // The `cs` of the page's current class.
        std::function<std::string()> currentClass;
        std::string tupianDomain;  // where the pictures are
        // The settings file's keeper (the counters, "ShowTip"); null: the process's.
        CSessionManager* session = nullptr;
        // The user's resource folder with its trailing separator; empty: "res/" in the IM data
        // folder of the signed-in account.
        std::wstring resourceFolder;
        // Starts a picture download (completion on another thread with the result code and the
        // written file); empty: the IM SDK's resource download.
        std::function<bool(const std::string& url,
                           std::function<void(int code, const std::string& path)> done)>
            download;
        // Shows the picture modally over `owner`; empty: nothing is shown.
        std::function<UINT(const std::wstring& path, HWND owner)> showSpecialTopic;
    };

    explicit SpecialTopicReminder(Deps deps);
    // Downloads under way will no longer reach the page.
    ~SpecialTopicReminder();
    SpecialTopicReminder(const SpecialTopicReminder&) = delete;
    SpecialTopicReminder& operator=(const SpecialTopicReminder&) = delete;

    // A special-topic class's chapter list arrived: the button, then the automatic showing
    // (deferred to the hint's button while "ShowTip" is 1, at most three times per class).
    void CheckSpecialTopicCourseReminder(const std::string& cs, const std::wstring& address);
    // Shows the button with `address` (UTF-8) as its user data, or hides it for an empty one.
    void SetSpecialTopicReminderButton(const std::string& address);
    // Shows the picture of `address`, from the resource folder or after one download; a
    // counted showing raises the class's counter.
    void OnDoShowSpecialTopicCourseReminder(bool count, const std::string& cs,
                                            const std::wstring& address);
    // A finished download: shown only while class `cs` is still current. An empty path reports
    // a failed download: the button comes back and nothing is shown.
    void OnDownloadSpecialTopicCourseReminderImage(bool count, const std::wstring& cs,
                                                   const std::wstring& path);
    // Hands the answer of a reminder result to its handler; false for other names.
    bool HandleResult(HttpResultMsg& result);

private:
    struct Gate;
    // The download's completion (IM SDK thread): the file goes to `cachePath` when the SDK
    // wrote it elsewhere, and the result reaches the page only while the gate is open.
    static void OnPictureDownloaded(const std::shared_ptr<Gate>& gate, const std::string& cs,
                                    bool count, const std::wstring& cachePath, int code,
                                    const std::string& filePath);
    CSessionManager* Session() const;
    std::wstring ResourceFolder() const;
    std::string UserText() const;
    uikit::CControlUI* Child(const std::string& name) const;

    Deps m_deps;
    // Shared with picture downloads under way; closed when the reminder goes.
    std::shared_ptr<Gate> m_gate;
    threadcheck::OwnerThread m_owner;
};
