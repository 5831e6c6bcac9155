// The client's start-up configuration: "OxlaLogConf.ini" next to the program gives the log
// settings, the environment (and with it the service addresses, service_domains.h), the
// effects flag and the resource template id. InitOxlaPLog runs once on the UI thread before
// any other thread starts; the values are read-only afterwards and readable from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ini_read.h"  // ReadIniString, which reads this configuration

// Step 1 of the start-up: reads the configuration, fills the service domain table and the
// secrets, starts the log file and, when verbose records are on, logs the product version
// first. Runs once per process; later calls do nothing. A missing file gives every default;
// a log file that cannot be opened leaves the client without a log.
void InitOxlaPLog();

// The text in the narrow code page of file names (UTF-8 here), or null when `text` is not
// well-formed UTF-16.
std::unique_ptr<char[]> WideToAnsi(std::wstring_view text);

// The program's product version, "%d.%d.%d.%d" of its four 16-bit parts; empty when the
// program carries no version. Cached once it is not empty; an empty result is looked up
// again on the next call. Any thread.
//
// The version comes from the build: the CMake cache value OXLA_PRODUCT_VERSION ("a.b.c.d",
// each part 0-65535), unless the program registered another with SetExeVersionForBuild.
// Anything else counts as no version.
std::string GetExeVersion();
// Registers the version that GetExeVersion reads while its cache is empty. Any thread.
void SetExeVersionForBuild(std::string version);

// The log settings InitOxlaPLog used ("global" keys of "OxlaLogConf.ini").
struct ClientLogSettings {
    int level = 2;          // "default_loglevel": severities 0 (none) to 6 (verbose)
    std::wstring folder;    // the program folder + "Log/", or "logdir" ("\" made "/")
    std::wstring fileName;  // folder text + "OxlaClientChat.log", glued as they are
    int maxFileSize = 20;   // "maxFileSize", megabytes
    int maxFiles = 10;      // "maxFiles", files kept, the current one included
};
const ClientLogSettings& GetClientLogSettings();

// "envIndex" (default 3) and its name: "local", "test", "rd", "pro", or empty for any
// other index.
int GetEnvIndex();
const std::wstring& GetEnvironmentName();
// The resource template id: section "resourceAPIDIndex", key = the environment name,
// default 3.
int GetResourceTemplateId();
// "UserEffect" of "global" (default 1) is not 0: the UI effects are on.
bool IsUserEffectOn();
// "imEndpoint" of the environment's section: "host:port" of the instant-messaging endpoint
// (UTF-8), empty when absent (the SDK's own default applies).
const std::string& GetImEndpoint();

// The folder of the running program with a trailing "/", where "OxlaLogConf.ini" and "Log/"
// live; empty when the program's path cannot be had. Any thread.
std::wstring GetConfigProgramFolder();
// Replaces the program folder (a missing trailing separator is added). Before InitOxlaPLog.
void SetProgramFolderForTesting(std::wstring folder);
// Stops the file log, forgets what InitOxlaPLog read (the next call reads the program
// folder's file again), puts the service addresses back to their compiled defaults and the
// program's version back to the build's (GetExeVersion looks it up again). Tests
// only, while no client thread runs: each test's program folder names its own stand-ins and log.
void ResetClientConfigForTesting();
