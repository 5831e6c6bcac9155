// The start-up hooks of the OxlaForm program: the pieces RunClient calls but which live above
// app/ (the recorded-lesson download library, the emoticon catalogue, the default font). main
// and the start-up tests take them from here, so that a test runs the program's own wiring.
// Called on the UI thread.
#pragma once

#include <string>

#include "app/client_start.h"

// The "[download]" settings of "OxlaLogConf.ini": the scheme of the recording site's addresses
// ("scheme", empty keeps the library's "https") and a PEM bundle of trusted certificates
// ("caFile", empty keeps the system's; a relative path is taken from the program folder).
struct DownloadEnvSettings {
    std::string scheme;
    std::string caFile;
};
DownloadEnvSettings ReadDownloadEnvSettings();

// Every hook of ClientStartHooks, set. After InitOxlaPLog for the download settings (the
// download environment step runs after the log step).
ClientStartHooks ProgramStartHooks();
