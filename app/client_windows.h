// The first windows the start-up opens: the sign-in window, or the updater window when the
// service offers a newer version. The program supplies them (they live above this folder);
// the start-up calls them on the UI thread, once per run. The object outlives the run.
#pragma once

#include <string>

// What the version check hands the updater.
struct UpdateOffer {
    std::string address;  // the installer's download address
    std::string target;   // the installer's local path (UTF-8)
};

class ClientWindows {
public:
    virtual ~ClientWindows() = default;
    // Creates, centres and shows the sign-in window. False when it could not be made (the
    // start-up then ends the message loop). UI thread.
    virtual bool ShowSignIn() = 0;
    // Creates, centres and shows the updater window for the offer (address and target are
    // never empty here). False when it could not be made: the start-up logs it and shows the
    // sign-in window instead. UI thread.
    virtual bool ShowUpdater(const UpdateOffer& offer) = 0;
};
