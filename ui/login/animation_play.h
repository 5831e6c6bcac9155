// CLoginPlayGif, the animation page's control: plays the sign-in animation while the ticket road
// fetches the user's details and signs in to the IM service. UI thread only. Lives in the sign-in
// window's control tree (the tree owns it); borrows the window's paint manager, where it is a
// notifier until it goes.
#pragma once

#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

class CLoginPlayGif : public uikit::CContainerUI, public uikit::INotifyUI {
public:
    // Registers with the manager as a notifier, builds "Login_PlayGifUI.xml" into itself and finds
    // gif_logo.
    CLoginPlayGif(HWND owner, uikit::CPaintManagerUI* manager);
    ~CLoginPlayGif() override;

    // Starts the animation from its first frame; true when it plays. False when the frames
    // cannot be loaded: nothing plays, and the ticket road goes on without it.
    bool Play();
    // Ends the animation: the ticket road's hand-over and every one of its failures call it, so
    // the page is never left animating. Idempotent.
    void Stop();
    bool IsPlaying() const;

    void Notify(uikit::TNotifyUI& msg) override;

private:
    HWND m_owner;
    uikit::CPaintManagerUI* m_manager;  // outlives this
    uikit::CGifAnimUI* m_gif = nullptr; // a child of this container
};
