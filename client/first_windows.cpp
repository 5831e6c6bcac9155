// The sign-in window and, at its hand-over, the main panel.
#include "first_windows.h"

#include <stdio.h>

#include "app/client_log.h"
#include "ui/settings/client_updater.h"
#include "ui/login/signin_window.h"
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
    if (m_panel != nullptr) {
        // An end the panel did not run itself (a quit signal): the icon goes with the client.
        CTrayIconWnd::GetInstance()->DeleteTrayIcon();
        if (IsWindow(m_panel)) {
            DestroyWindow(m_panel);  // the panel deletes itself
        }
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

// The hand-over: the main panel takes over from the sign-in window (which hides itself).
bool FirstWindows::EnterMainPanel(const oxla_signin::HandOverInfo& info) {
    oxla_main::CMainChatWin::SetCurrentSku(info.user.sku);
    oxla_main::MainPanelContext context;
    context.windows = panelWindows;
    context.actions = panelActions;
    oxla_main::CMainChatWin* panel = oxla_main::ShowMainChatWin(std::move(context));
    if (panel == nullptr) {
        LOG_ERROR << "the main panel could not be made";
        return false;
    }
    m_panel = panel->GetHWND();
    LOG_INFO << "signed in as user " << info.user.userId << " (IM "
             << (info.imSignedIn ? "signed in" : "not signed in") << "); main panel shown";
    printf("OxlaForm: main panel shown\n");
    fflush(stdout);
    if (onHandedOver) {
        onHandedOver(info);
    }
    return true;
}
