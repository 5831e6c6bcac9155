// The my-classes page's answer to the kit's notifications: which control, under which condition,
// does what. DecidePageNotify is a plain function of the notification's fields and the page
// state it reads (any thread); the page control performs its action on the class window's UI
// thread through PageNotifyActions (myclass_window_notify.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A notification as the page reads it.
struct PageNotifyInput {
    std::string type;    // "click", "selectchanged", ...
    std::string sender;  // the sender's name
    uintptr_t tag = 0;
    std::string userData;
    int left = 0;  // the sender's corner, client coordinates of the class window
    int top = 0;
    // A lesson button whose row is past its class's service period: the parent of the
    // button's container (the row's hor_class_buttons) has the tag 2.
    bool expiredRow = false;
};

// What the decision reads of the page.
struct PageNotifyState {
    bool auditViewOpen = false;  // an audit class is current (its lessons are shown)
    std::string cs;              // the current class
    int64_t skuId = 0;
    int64_t classId = 0;
    int64_t classStudentId = 0;
    std::string mineDomain;
    std::string tipUserData;        // ver_tip's user data: the reminder picture, may be empty
    bool hasCourseOptions = false;  // the system, special and additional options all exist
};

struct PageNotifyAction {
    enum class Kind {
        kNone,
        kShowClassList,  // courseType
        kReFreshClassList,
        kReloadAuditCourse,  // the current audit class's lessons again
        kRefreshClasses,
        kDismissTip,            // "ShowTip" 0, ver_tip hidden; then the reminder when picture
        kOpenUrl,               // url, through the sign-on service with the ticket
        kConsult,               // the consultation request and its toast
        kRemind,                // the toast: text at (x, y) of the window, stepMs
        kAuditClassWnd,         // cs (modal)
        kAuditClassExpiredWnd,  // cs, text as title (modal)
        kLeaveAuditView,
        kLessonButton,            // control, tag; see pauseMs and enableAfterAction
        kExpiredNotice,           // text at the screen point of (x, y)
        kCheckExpiredClassDelay,  // with pop-ups at the screen point of (x, y)
        kSharedQrCode,            // classId, classStudentId (decimal)
        kRedPackage,
        kSpecialTopicReminder,  // count, cs, picture
        kRecolourOptions,       // colours
    };
    Kind kind = Kind::kNone;
    std::vector<std::string> logs;  // written before the action, in order
    int courseType = 0;
    std::string url;
    std::string cs;
    std::string text;
    std::string picture;
    bool count = false;
    int x = 0;  // client coordinates of the class window
    int y = 0;
    unsigned stepMs = 0;
    std::string classId;
    std::string classStudentId;
    // kLessonButton: the button by name and tag. A pause (pauseMs > 0) disables the button
    // for its length; it is enabled again before the row's action, or after it when
    // enableAfterAction.
    std::string control;
    uintptr_t tag = 0;
    int pauseMs = 0;
    bool enableAfterAction = false;
    // kRecolourOptions: (option, "disabledtextcolor" value).
    std::vector<std::pair<std::string, std::string>> colours;
    bool operator==(const PageNotifyAction&) const = default;
};

// The page's decision for one notification; kNone for everything it does not act on.
PageNotifyAction DecidePageNotify(const PageNotifyInput& in, const PageNotifyState& state);

inline constexpr char kNotifyExpiredText[] = "当前班级服务期已过期，请离线缓存课程";
inline constexpr char kNotifyUpgradeText[] = "请联系班主任进行升级";
inline constexpr char kNotifyShowTipSection[] = "AppSet";
inline constexpr char kNotifyShowTipKey[] = "ShowTip";
inline constexpr int kLessonButtonPauseMs = 100;

// What the page's action needs of the page control; the control implements it over the
// client's services and its skin. Every call comes on the class window's UI thread.
class PageNotifyActions {
public:
    virtual ~PageNotifyActions() = default;

    // The class list, the class loads and the audit class view.
    virtual void ShowClassList(int courseType) = 0;
    virtual void ReFreshClassList() = 0;
    virtual void RefreshClasses() = 0;
    virtual void ReloadAuditCourse() = 0;
    virtual void LeaveAuditView() = 0;
    virtual void CheckExpiredClassDelay(int x, int y) = 0;
    virtual void RequestConsultation() = 0;

    // The one-time hint: "AppSet"/"ShowTip" = 0 in the session's settings file, and a
    // control of the page shown or hidden (a missing one is skipped).
    virtual void WriteShowTipOff() = 0;
    virtual void ShowControl(const std::string& name, bool visible) = 0;
    virtual void SetDisabledTextColor(const std::string& name, const std::string& colour) = 0;

    // A lesson row's button, found by the notification that is being handled: enabled or
    // disabled; its row's action (false for a button without a row); the pause in between.
    virtual void EnableSender(bool enabled) = 0;
    virtual bool OnLessonButton(const std::string& name, uintptr_t tag) = 0;
    virtual void Pause(int ms) = 0;

    // A client point of the class window in screen coordinates.
    virtual std::pair<int, int> ToScreen(int x, int y) const = 0;

    // Windows, pages and notices.
    // A web page through the sign-on service, with the ticket.
    virtual void OpenWithTicket(const std::string& url) = 0;
    virtual void ShowRemind(unsigned stepMs, const std::string& text, int x, int y) = 0;
    virtual void ShowAuditClassWnd(const std::string& cs) = 0;
    virtual void ShowAuditClassExpiredWnd(const std::string& cs, const std::string& title) = 0;
    virtual void ShowSharedQrCode(const std::string& classId,
                                  const std::string& classStudentId) = 0;
    virtual void ShowRedPackageInfo() = 0;
    virtual void ShowSpecialTopicReminder(bool count, const std::string& cs,
                                          const std::string& picture) = 0;
    virtual void ShowClassExpiredInfo(const std::string& text, int x, int y) = 0;
};
