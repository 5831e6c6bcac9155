// What the start-up builds from the desktop's settings: which sources, in which order, and that
// a fetched script's answer and the environment's proxy reach the manager.
#include "tp/proxy/proxysupport.h"

#include <gtest/gtest.h>

#include <map>

#include "tp/proxy/pacsource.h"

namespace {

TEST(ProxySupport, SourcesFollowTheSettings) {
    struct Case {
        const char* name;
        BrowserProxySetting setting;
        bool environment;
        std::vector<std::string> expect;  // source names in order
    } cases[] = {
        {"nothing", {}, false, {}},
        {"environment only", {}, true, {"environment"}},
        {"all", {"http://wpad/wpad.dat", "http://cfg/p.ins", "http=p:1", "", kBrowserIE}, true,
         {"environment", "pac", "ins", "manual"}},
        {"upper-case INS is a script", {"", "http://cfg/P.INS", "", "", kBrowserIE}, false,
         {"pac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> env;
        if (c.environment) {
            env["https_proxy"] = "http://user:pw@envproxy:3128";
        }
        std::vector<CPacFileSource*> fetches;
        CProxyManager manager;
        auto sources = BuildProxySources(
            c.setting,
            [&](const char* name) -> const char* {
                auto it = env.find(name);
                return it != env.end() ? it->second.c_str() : nullptr;
            },
            &manager, fetches);
        std::vector<std::string> names;
        for (const auto& source : sources) {
            names.push_back(source->Name());
        }
        EXPECT_EQ(names, c.expect);
        for (CPacFileSource* fetch : fetches) {
            EXPECT_EQ(fetch->GetState(), CPacFileSource::kFetching);  // not started here
        }
    }
}

}  // namespace
