// CDataCourseWnd: the day-lessons pop-up of the study calendar. A tool window built from
// "Class_Date_Course_Wnd.xml" that hosts the window logic (DayCourseFlow) and maps its records
// onto the skin: it decides nothing itself. It takes its own result messages and deletes itself
// when it is destroyed (WM_CLOSE). UI thread of the class window only. Borrows the class window,
// which outlives it; owns its buttons' tag records, which the buttons' tags index.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "day_course_flow.h"
#include "pages/common/day_course_poster.h"
#include "uikit/uikit.h"

class CDataCourseWnd : public uikit::WindowImplBase, public DayCourseHost {
public:
    // What the window reads and calls outside itself; each may be left empty for the real one
    // (the database's download records, the message boxes, the browser and the players, the
    // HTTP tools library).
    struct Deps {
        std::function<std::string()> ticket;
        ClassRequestPoster* poster = nullptr;  // null: HTTP to this window, bound to its token
        DayCourseAddresses addresses = CurrentDayCourseAddresses();
        DayDownloadLookup lookupDownload;
        std::function<void(HWND parent, const std::string& text)> messageBox;
        std::function<void(HWND parent, const std::string& text, const std::string& url,
                           const std::string& caption)>
            activationNotice;
        // Plays or opens; kRequestDown is always posted to the parent as WM_DOWN_REQUEST.
        std::function<void(const CourseAction& action)> open;
    };
    static DayCourseAddresses CurrentDayCourseAddresses();

    CDataCourseWnd(HWND classWnd, Deps deps);

    // Creates and shows the pop-up owned by `parent` with its top-left corner 10 pixels right of
    // and 50 above `point` (client coordinates of `parent`). `dayButton` enables or disables the
    // calendar's button that opened it (may be empty). False when the window could not be made:
    // the object is gone then.
    bool ShowAt(HWND parent, std::function<void(bool)> dayButton, POINT point);
    // Asks for the lessons of the day (local midnight, milliseconds since 1970).
    void LoadDayCourse(int64_t dayMs);

    // The record a button's tag stands for (1-based), or null.
    const DayCourseTag* TagOf(UINT_PTR tag) const;
    DayCourseFlow* Flow() { return m_flow.get(); }

    LPCWSTR GetWindowClassName() const override { return L"CDataCourseWnd"; }
    std::wstring GetSkinFile() override { return L"Class_Date_Course_Wnd.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND hWnd) override;

    // DayCourseHost
    void ShowNoData(bool visible) override;
    void SetClientHeight(int height) override;
    void AddCourseItem(const CourseItemView& item) override;
    void EnableDayButton(bool enabled) override;
    void HideWindow() override;
    void CloseWindow() override;
    void ShowMessageBox(const std::string& text) override;
    void ShowActivationNotice(const std::string& text, const std::string& url,
                              const std::string& caption) override;
    void Perform(const CourseAction& action) override;
    DayDownload LookupDownload(const std::string& uid) const override;

protected:
    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;

private:
    ~CDataCourseWnd() override;  // the window deletes itself when destroyed

    uikit::CControlUI* Find(const wchar_t* name);
    UINT_PTR KeepTag(const std::optional<DayCourseTag>& tag);

    const HWND m_classWnd;
    Deps m_deps;
    HWND m_parent = nullptr;
    std::function<void(bool)> m_dayButton;
    std::shared_ptr<DeliveryToken> m_token = std::make_shared<DeliveryToken>();
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    HttpResultReceiver m_receiver;
    uikit::CDialogBuilder m_itemBuilder;  // keeps the item's markup
    bool m_builtItem = false;
    std::vector<std::unique_ptr<DayCourseTag>> m_tags;
    std::unique_ptr<DayCourseFlow> m_flow;  // declared last: it borrows the members above
};
