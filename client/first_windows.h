// The program's first windows: the sign-in window with its real pages, and, at its hand-over,
// the tray icon and the main panel's stand-in (the panel itself comes later: the hand-over is
// logged and the client keeps running until it is told to quit). There is no updater window yet:
// an update offer goes to sign-in. UI thread only; the object outlives the client's run and owns
// the sign-in pages (which outlive the sign-in window).
#pragma once

#include <functional>
#include <memory>

#include "client_windows.h"
#include "signin_page_set.h"
#include "signin_window.h"
#include "tray_icon.h"

class FirstWindows final : public ClientWindows, public TrayIconDelegate {
public:
    explicit FirstWindows(oxla_signin::SignInPageSetDeps pageDeps = {});
    ~FirstWindows() override;

    // Creates the sign-in window and prints "OxlaForm: sign-in window shown" on standard output
    // (the start-up benchmark waits for it). False when the window could not be made.
    bool ShowSignIn() override;
    // Always false: the updater window comes later.
    bool ShowUpdater(const UpdateOffer& offer) override;

    // Told before the sign-in window is made (the display must be ready by then); may be
    // empty. UI thread.
    std::function<void()> beforeSignIn;
    // Told with the sign-in window once it is made (the program watches its first frame on a
    // display); may be empty. UI thread.
    std::function<void(HWND)> onSignInShown;
    // Told after the hand-over is done (tests wait for it); may be empty. UI thread.
    std::function<void(const oxla_signin::HandOverInfo&)> onHandedOver;

    // TrayIconDelegate: until the main panel exists its clicks are only logged.
    void OnTrayLButtonUp() override;
    void OnTrayLButtonDblClk() override;
    void OnTrayRButtonUp() override;
    void OnTrayRButtonDblClk() override;

private:
    bool EnterMainPanel(const oxla_signin::HandOverInfo& info);

    oxla_signin::SignInPageSetDeps m_pageDeps;
    std::unique_ptr<oxla_signin::SignInPageSet> m_pages;  // made on the UI thread in ShowSignIn
    bool m_trayShown = false;
};
