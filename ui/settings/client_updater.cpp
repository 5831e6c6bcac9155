// The program's updater wiring (see client_updater.h).
#include "client_updater.h"

#include "app/client_config.h"
#include "ui/dialogs/message_box.h"
#include "app/updater_window.h"

void LoadClientUpdaterSettings() {
    SetUpdaterSettings(ReadUpdaterSettings(GetConfigProgramFolder() + L"OxlaLogConf.ini"));
}

bool ShowClientUpdater(const UpdateOffer& offer, std::function<bool()> showSignIn) {
    LoadClientUpdaterSettings();
    UpdaterHooks hooks;
    hooks.showSignIn = std::move(showSignIn);
    hooks.showFailureBox = [](HWND owner) {
        // Kind 4: the information picture.
        CMessageBoxWnd::Show(false, kUpdateFailedText, kUpdateFailedButton, owner, 4);
    };
    return ShowUpdateWindow(offer, GetUpdaterSettings(), std::move(hooks));
}
