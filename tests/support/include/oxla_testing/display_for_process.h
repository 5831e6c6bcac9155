// Test-only: a display for the whole test process, for programs whose code opens GTK (the web
// engine), which binds to one display for the life of the process. With DISPLAY already set
// it is used; otherwise a private Xvfb starts on first use and ends with the process. Returns
// false (with the reason) when there is none; callers skip then. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "oxla_testing/xvfb.h"

namespace oxla_testing {

inline bool EnsureDisplayForProcess(std::string* reason) {
    static std::unique_ptr<XvfbServer> server;
    static std::string failure;
    static bool tried = false;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        // The web engine draws off screen; the compositing mode needs a GPU the machine may
        // not have.
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        return true;
    }
    if (!tried) {
        tried = true;
        if (!XvfbServer::Installed()) {
            failure = "Xvfb is not installed";
        } else {
            server = std::make_unique<XvfbServer>();
            if (server->Start(&failure)) {
                setenv("DISPLAY", server->Display().c_str(), 1);
                setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
                return true;
            }
            server.reset();
        }
    }
    *reason = failure;
    return false;
}

// GTK binds to one display for the life of the process: a program whose tests open the web
// engine adds this environment once, so every test, in any order, runs on the process's
// display, made before the first test.
class DisplayForProcessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EnsureDisplayForProcess(&m_reason); }

private:
    std::string m_reason;
};

}  // namespace oxla_testing
