// The program's first windows: the sign-in window with its real pages and, at its hand-over,
// the main panel (which owns the tray icon). There is no updater window yet: an update offer
// goes to sign-in. UI thread only; the object outlives the client's run, owns the sign-in pages
// (which outlive the sign-in window) and destroys the panel's window at the end.
#pragma once

#include <functional>
#include <memory>

#include "app/client_windows.h"
#include "ui/login/signin_page_set.h"
#include "ui/login/signin_window.h"
#include "ui/main/main_chat_win.h"

class FirstWindows final : public ClientWindows {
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

    // The class and settings windows the panel opens; borrowed, may stay null (the panel then
    // only logs those buttons). Set before the hand-over.
    oxla_main::PanelWindows* panelWindows = nullptr;
    // The panel's outside-world actions (tests replace some); empty members are the real ones.
    oxla_main::PanelActions panelActions;

private:
    bool EnterMainPanel(const oxla_signin::HandOverInfo& info);

    oxla_signin::SignInPageSetDeps m_pageDeps;
    std::unique_ptr<oxla_signin::SignInPageSet> m_pages;  // made on the UI thread in ShowSignIn
    HWND m_panel = nullptr;  // the main panel's window once handed over
};
