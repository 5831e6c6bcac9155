// Start-up of the proxy layer: reads the desktop's settings once, builds the proxy sources (the
// environment first, then the detected and the configured configuration files, then the manual
// list), hands them to the process-wide proxy manager, starts their fetches, and installs the
// HTTP layer's proxy finder and the credential prompt; connection type 32 is registered with the
// TP manager on the first HTTP client that looks for a proxy. Call once on the main thread
// before network threads make connections; it does not start the thread manager.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tp/proxy/browsersettings.h"
#include "tp/proxy/proxymanager.h"

class CPacFileSource;

struct ProxySupportOptions {
    std::string settingsPath;                           // empty: CPlayerSettings::DefaultPath()
    std::function<const char*(const char*)> env;        // empty: getenv
    bool prompt = true;                                 // install the desktop's credential prompt
};

// The sources for what the settings say, in the order the manager asks them; the file sources
// are also listed in `fetches` (not started).
std::vector<std::unique_ptr<IProxySource>> BuildProxySources(
    const BrowserProxySetting& setting, const std::function<const char*(const char*)>& env,
    CProxyManager* manager, std::vector<CPacFileSource*>& fetches);

void InstallProxySupport(const ProxySupportOptions& options = ProxySupportOptions());
