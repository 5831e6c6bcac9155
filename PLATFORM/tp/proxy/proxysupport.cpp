#include "tp/proxy/proxysupport.h"

#include <mutex>

#include "qvbase/logwrapper.h"
#include "tp/http/httpproxyseam.h"
#include "tp/proxy/credentialprompt.h"
#include "tp/proxy/envproxysource.h"
#include "tp/proxy/httpclientviaproxy.h"
#include "tp/proxy/manualsource.h"
#include "tp/proxy/pacsource.h"
#include "tp/proxy/viaproxyconnector.h"

namespace {

// The HTTP layer's clients that ask for discovery take the proxy the manager holds for their
// destination now; a search still running counts as direct for them.
// Type 32 joins the TP manager on the first network use, never at start-up: asking for the TP
// manager there would build the thread manager before the program sets its threads up.
void RegisterViaProxyOnce() {
    static std::once_flag once;
    std::call_once(once, [] { CTcpConnectorViaProxy::Register(); });
}

IHttpClient* MakeClient(CHttpUrl* url, uint32_t flags) {
    RegisterViaProxyOnce();
    return CHttpClientViaProxy::Make(url, flags);
}

CProxyInfo* FindForHttp(const std::string& host, uint16_t port) {
    RegisterViaProxyOnce();
    CProxyInfo* record = nullptr;
    if (CProxyManager::Instance()->GetProxyInfo(host, port, record) != CProxyManager::kRecord) {
        return nullptr;
    }
    return record;
}

}  // namespace

std::vector<std::unique_ptr<IProxySource>> BuildProxySources(
    const BrowserProxySetting& setting, const std::function<const char*(const char*)>& env,
    CProxyManager* manager, std::vector<CPacFileSource*>& fetches) {
    std::vector<std::unique_ptr<IProxySource>> sources;
    auto environment = std::make_unique<CEnvProxySource>(env);
    if (!environment->Empty()) {
        sources.push_back(std::move(environment));
    }
    // Detection's address exists only when automatic detection is on; it came from the network
    // setting, so it never names a local file.
    if (!setting.wpadUrl.empty()) {
        auto wpad = std::make_unique<CPacFileSource>(setting.wpadUrl, CPacFileSource::Kind::kPac,
                                                     false, manager);
        fetches.push_back(wpad.get());
        sources.push_back(std::move(wpad));
    }
    if (!setting.autoConfigUrl.empty()) {
        const auto kind = CPacFileSource::IsInsUrl(setting.autoConfigUrl)
                              ? CPacFileSource::Kind::kIns
                              : CPacFileSource::Kind::kPac;
        auto configured = std::make_unique<CPacFileSource>(setting.autoConfigUrl, kind, true,
                                                           manager);
        fetches.push_back(configured.get());
        sources.push_back(std::move(configured));
    }
    if (!setting.manualList.empty()) {
        sources.push_back(std::make_unique<CManualProxySource>(
            setting.manualList, setting.bypassList, setting.browser));
    }
    return sources;
}

void InstallProxySupport(const ProxySupportOptions& options) {
    CPlayerSettings settings;
    const std::string path =
        options.settingsPath.empty() ? CPlayerSettings::DefaultPath() : options.settingsPath;
    settings.Load(path);  // a missing file: no desktop values
    BrowserProxySetting setting;
    if (!CBrowserProxySetting(settings, MozillaFolders::FromEnvironment()).GetProxySetting(setting)) {
        QV_LOG(QV_LOG_WARN, "CProxyManager::InitGetterArray, GetProxySetting() failed!");
    }
    CProxyManager* manager = CProxyManager::Instance();
    std::vector<CPacFileSource*> fetches;
    manager->SetSources(BuildProxySources(setting, options.env, manager, fetches));
    for (CPacFileSource* fetch : fetches) {
        if (fetch->StartUp() != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CProxyManager::InitGetterArray, a source failed to start");
        }
    }
    HttpProxySeam::InstallFinder(&FindForHttp);
    HttpProxySeam::InstallClientMaker(&MakeClient);
    if (options.prompt) {
        static CCredentialPrompt* prompt = new CCredentialPrompt(MakeDesktopAuthDialog());
        SetHttpCredentialPrompt(prompt);
    }
}
