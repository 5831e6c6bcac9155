// A kit window for a tab page's window tests: it loads the client's skin (the program's
// embedded skin archive, oxla_embed_client_skin) with one control under the page's tag and
// builds the page for that tag. A test subclasses it with the page's dependencies.
#pragma once

#include <string>
#include <utility>

#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/resource.h"

namespace page_testing {

template <class Page>
class PageTestWindow : public uikit::WindowImplBase {
public:
    // `tag` is the page's skin tag, `name` the control's name in the skin.
    PageTestWindow(std::wstring windowClass, std::wstring tag, std::wstring name)
        : m_windowClass(std::move(windowClass)), m_tag(std::move(tag)), m_name(std::move(name)) {}

    LPCWSTR GetWindowClassName() const override { return m_windowClass.c_str(); }
    std::wstring GetSkinFile() override {
        return L"<Window size=\"980,650\"><VerticalLayout><" + m_tag + L" name=\"" + m_name +
               L"\"/></VerticalLayout></Window>";
    }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_ZIPRESOURCE; }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }
    uikit::CControlUI* CreateControl(LPCWSTR tag) override {
        if (m_tag != tag) return nullptr;
        page = MakePage();
        return page;
    }

    // Shows the window at (x, y) in its skin's size on a 1920x1080 test screen; true when
    // the page was built.
    bool Open(int x = 0, int y = 0) {
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        return Create(nullptr, L"class", WS_POPUP | WS_VISIBLE, 0, x, y, 980, 650) != nullptr &&
               page != nullptr;
    }
    // Destroys the window (and the page with it) and serves what that posts.
    void Close() {
        DestroyWindow(GetHWND());
        uikit::testing::Pump();
    }
    uikit::CControlUI* Find(const wchar_t* name) {
        return uikit::testing::FindControl(GetHWND(), name);
    }

    Page* page = nullptr;

protected:
    virtual Page* MakePage() = 0;

private:
    std::wstring m_windowClass;
    std::wstring m_tag;
    std::wstring m_name;
};

}  // namespace page_testing
