// The updater window: shown by the start-up instead of the sign-in window when the service
// offers a newer version. It runs the update download (updater_download.h), shows its progress,
// and at the end falls back to the sign-in window (the transfer failed), shows the failure box
// and the web site and then falls back to sign-in (an address that is not the service's https,
// an unusable or unverified package, no install command) or hands the verified package to the
// install command, after which the client ends. UI thread only (the kit's window
// thread). Owns its download; the hooks' targets outlive the window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client_windows.h"
#include "threadcheck/owner_thread.h"
#include "uikit/controls.h"
#include "uikit/window.h"
#include "updater_download.h"

// What the updater reaches outside its folder; both are called on the UI thread.
struct UpdaterHooks {
    // Shows the sign-in window; false when it could not be made (the client then ends).
    std::function<bool()> showSignIn;
    // Shows the modal failure box over `owner` ("升级失败，请到官网下载最新版本", button "确定",
    // the information picture) and returns when it is closed. Empty: no box.
    std::function<void(HWND owner)> showFailureBox;
};

// The failure box's text and button.
inline constexpr wchar_t kUpdateFailedText[] = L"升级失败，请到官网下载最新版本";
inline constexpr wchar_t kUpdateFailedButton[] = L"确定";

class CUpdateOxlaChat : public uikit::WindowImplBase {
public:
    CUpdateOxlaChat(const UpdateOffer& offer, UpdaterSettings settings, UpdaterHooks hooks);
    // Stops and joins a download still running.
    ~CUpdateOxlaChat() override;

    LPCWSTR GetWindowClassName() const override { return L"CUpdateOxlaChat"; }
    std::wstring GetSkinFile() override { return L"App_Update.xml"; }
    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;

    // Tool window (no task-bar button), topmost; finds the controls and starts the download.
    void InitWindow() override;
    // 1010 progress, 1011 transfer failed, 1012 transfer ended; every message then goes to
    // the kit.
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // The window deletes itself once destroyed (ShowUpdateWindow's windows).
    void DeleteOnFinalMessage() { m_deleteOnFinal = true; }
    // The end that was decided, once the end message was handled.
    bool HasEnded() const { return m_ended; }

protected:
    void OnFinalMessage(HWND hWnd) override;
    // Closed before the download ended (Escape): the transfer is given up as a failed one.
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    void OnProgress(int percent);
    void OnTransferFailed();
    // The old version goes on: the sign-in window, or the end when it cannot be made.
    void FallBackToSignIn();
    void OnTransferEnded();
    // The failure box; the updater leaves the screen, the sign-in window comes up, then the web
    // site is asked; the updater closes.
    void FailAndGoOn();

    const UpdateOffer m_offer;
    const UpdaterSettings m_settings;
    UpdaterHooks m_hooks;
    threadcheck::OwnerThread m_owner;
    std::unique_ptr<UpdateDownload> m_download;
    uikit::CProgressUI* m_progress = nullptr;  // owned by the skin
    uikit::CControlUI* m_value = nullptr;      // owned by the skin
    bool m_ended = false;
    bool m_refused = false;  // the offer's address was refused: no download was made
    bool m_deleteOnFinal = false;
};

// Creates, centres and shows an updater window that deletes itself when destroyed. False when
// the window could not be made. UI thread.
bool ShowUpdateWindow(const UpdateOffer& offer, UpdaterSettings settings, UpdaterHooks hooks);
