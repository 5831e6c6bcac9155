// Test-only, internal to compat/display's tests: a private Xvfb screen (1920x1080) with the
// display host on it, and the pump that serves the test thread's windows while a test waits.
// Skips the test when Xvfb or its tools are not installed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/xvfb.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"

namespace display_testing {

using uikit::testing::PumpUntil;

class XvfbDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed())
            GTEST_SKIP() << "Xvfb, xdotool or xwd is not installed";
        std::string error;
        ASSERT_TRUE(m_x.Start(&error, 1920, 1080)) << error;
        m_host = display::DisplayHost::Start(m_x.Display(), &error);
        ASSERT_NE(m_host, nullptr) << error;
    }
    void TearDown() override { m_host.reset(); }

    oxla_testing::XvfbServer m_x;
    std::unique_ptr<display::DisplayHost> m_host;
};

// A kit window whose skin is the given XML text (UILIB_FILE), for tests that need a few
// controls on the screen.
class InlineWindow : public uikit::WindowImplBase {
public:
    explicit InlineWindow(std::wstring skin) : m_skin(std::move(skin)) {}
    LPCWSTR GetWindowClassName() const override { return L"InlineTestWindow"; }
    std::wstring GetSkinFile() override { return m_skin; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_FILE; }
    uikit::CPaintManagerUI& Manager() { return m_PaintManager; }

private:
    std::wstring m_skin;
};

}  // namespace display_testing
