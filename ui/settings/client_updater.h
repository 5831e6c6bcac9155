// The program's updater: the updater window (app/updater_window.h) with the client's message box
// as its failure box and its settings read from the program's configuration file. UI thread.
#pragma once

#include <functional>

#include "app/client_windows.h"

// Section "update" of "OxlaLogConf.ini" beside the program (updater_logic.h).
void LoadClientUpdaterSettings();

// Loads the settings, then creates, centres and shows the updater window for the offer;
// `showSignIn` is its fall-back when the transfer fails. False when the window could not be
// made.
bool ShowClientUpdater(const UpdateOffer& offer, std::function<bool()> showSignIn);
