// The sign-in window, the tray icon at the hand-over, and the main panel's stand-in.
#include "first_windows.h"

#include <stdio.h>

#include "client_log.h"
#include "client_updater.h"
#include "signin_window.h"
#include "win32/desktop.h"
#include "win32/module.h"
#include "win32/resource.h"
#include "win32/window.h"

FirstWindows::FirstWindows(oxla_signin::SignInPageSetDeps pageDeps)
    : m_pageDeps(std::move(pageDeps)) {}

FirstWindows::~FirstWindows() {
    // The sign-in window (hidden after the hand-over) goes before the pages it borrows.
    if (oxla_signin::CLoginWnd_UI* window = oxla_signin::GetSignInWindow()) {
        DestroyWindow(window->GetHWND());
    }
    if (m_trayShown) {
        CTrayIconWnd::GetInstance()->DeleteTrayIcon();
    }
}

bool FirstWindows::ShowSignIn() {
    if (beforeSignIn) {
        beforeSignIn();
    }
    if (m_pages == nullptr) {
        m_pages = std::make_unique<oxla_signin::SignInPageSet>(m_pageDeps);
    }
    oxla_signin::SignInWindowContext context;
    context.pages = m_pages.get();
    context.enterMainPanel = [this](const oxla_signin::HandOverInfo& info) {
        return EnterMainPanel(info);
    };
    context.imRestored = [] {
        CTrayIconWnd::GetInstance()->ShowBalloon(L"恢复通讯", false);
    };
    if (!oxla_signin::ShowSignInWindow(context)) {
        LOG_ERROR << "the sign-in window could not be made";
        return false;
    }
    printf("OxlaForm: sign-in window shown\n");
    fflush(stdout);
    if (onSignInShown) {
        if (oxla_signin::CLoginWnd_UI* window = oxla_signin::GetSignInWindow()) {
            onSignInShown(window->GetHWND());
        }
    }
    return true;
}

bool FirstWindows::ShowUpdater(const UpdateOffer& offer) {
    if (beforeSignIn) {
        beforeSignIn();  // the display must be ready before the first window, whichever it is
    }
    // A failed transfer falls back to the sign-in window: the old version goes on.
    return ShowClientUpdater(offer, [this] { return ShowSignIn(); });
}

// The hand-over: the tray icon starts here; the main panel is not built yet, so the client
// stays signed in behind its tray icon until it is told to quit.
bool FirstWindows::EnterMainPanel(const oxla_signin::HandOverInfo& info) {
    CTrayIconWnd* tray = CTrayIconWnd::GetInstance();
    if (tray->Init(this)) {
        tray->ModifyTrayIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kTrayIconNormal)),
                             L"奥啦直播课堂");
        m_trayShown = true;
    } else {
        LOG_ERROR << "the tray icon could not be made: going on without it";
    }
    LOG_INFO << "signed in as user " << info.user.userId << " (IM "
             << (info.imSignedIn ? "signed in" : "not signed in")
             << "); the main panel is not available in this build";
    printf("OxlaForm: signed in; the main panel is not available yet (Ctrl-C ends the client)\n");
    fflush(stdout);
    if (onHandedOver) {
        onHandedOver(info);
    }
    return true;
}

void FirstWindows::OnTrayLButtonUp() {
    LOG_INFO << "tray: left click (no main panel yet)";
}

void FirstWindows::OnTrayLButtonDblClk() {
    LOG_INFO << "tray: double click (no main panel yet)";
}

void FirstWindows::OnTrayRButtonUp() {
    LOG_INFO << "tray: right click (no main panel yet)";
}

void FirstWindows::OnTrayRButtonDblClk() {}
