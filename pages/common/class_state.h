// The class-state panel and the decisions that choose it: which panel a class record, a
// service code or a reply leads to. Plain functions over plain records; the page applies the
// resulting control changes to its skin. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "class_records.h"

// Addresses a panel's action button opens; the panel copies what it uses.
struct ClassStateParam {
    std::string payUrl;      // state 7
    std::string signUrl;     // states 15, 16
    std::string reserveUrl;  // state 19
};

// One change to a named control of the page's skin. A control the skin lacks is skipped.
struct ControlChange {
    enum class Kind {
        kShow,        // flag: visible or hidden
        kEnable,      // flag
        kText,        // text
        kUserData,    // text
        kTag,         // number
        kSelectPage,  // number: the tab layout's page
        kAnimate,     // flag: play or stop
        kPadding,     // number: the bottom padding (left, top, right 0)
        kDisabledTextColor,  // number: 0xAARRGGBB
        kSelect,      // flag: an option selected or cleared, without its notification
    };
    std::string control;
    Kind kind = Kind::kShow;
    bool flag = false;
    int64_t number = 0;
    std::string text;  // UTF-8
    bool operator==(const ControlChange&) const = default;
};
using ControlChanges = std::vector<ControlChange>;

// The four class panels; when the skin lacks any of them no state changes anything.
inline constexpr const char* kClassPanels[] = {"ver_class_true", "ver_class_false",
                                               "ver_class_fenqi", "ver_class_info"};

// The changes of class-state panel `state` (0-20), with the addresses of `param` where the
// state's button opens one. Numbers that stand for no situation (5, 8, 9, above 20) give none.
// When `btn_info_action` is missing, the caller stops at the first change naming it.
ControlChanges ClassStatePanelChanges(unsigned state, const ClassStateParam* param);

// Where a picked class goes before its lessons are asked for, first match wins.
enum class ClassRoute {
    kSaleFissionCheck,  // type 6, classCourseType 8
    kVipExpired,        // type 6, courseType 1: state 4
    kSuspended,         // dropoutStatus 1: state 6
    kInstalmentOverdue, // type 4 or needPayNextTerms: state 7 with the payment page
    kInterviews,        // tempClass 1 and classCourseType not 10
    kShortInfo,         // short information not yet stored
    kNotActivated,      // courseType 0 and classOpenNoticeStatus 0: state 20
    kChapters,          // the loading panel, then the chapter list
};
ClassRoute DecideClassRoute(const ClassInfo& info);
// The payment page of an overdue instalment; payNum comes from the service and is
// form-encoded.
std::string InstalmentPayUrl(const std::string& itemDomain, const ClassInfo& info);

// Sale-fission delay reply: 3 (an object in "result" of a code-200 reply), 4 (code 200
// without one), 1 (anything else).
int SaleFissionState(const std::string& reply);

// Class short information reply.
struct ShortInfoOutcome {
    int failedState = 0;  // 0: stored; else 1 (empty, malformed) or 4 (code not 200)
    ClassInfo completed;  // the request's record with the short information stored
};
ShortInfoOutcome ApplyShortInfo(const std::string& reply, const ClassInfo& k);

// Interview list reply: the state and, for 15, 16 and 19, the button's address.
struct InterviewOutcome {
    int state = 1;
    ClassStateParam param;
};
InterviewOutcome InterviewState(const std::string& reply, const std::string& requestCs,
                                const std::string& currentCs, const std::string& mineDomain);

// Server check reply: whether btn_audit_class is shown; nullopt when the reply failed (the
// button keeps its state).
std::optional<bool> AuditButtonVisible(const std::string& reply);

// Class delay reply.
struct DelayOutcome {
    enum class Kind {
        kFailed,        // logged only
        kNothing,       // not extended and no pop-up asked for
        kExtended,      // success pop-up with `endTimeMs` (then a refresh when asked)
        kOfferDelay,    // the delay pop-up at the clicked point
        kExpired,       // the expired pop-up at the clicked point
    };
    Kind kind = Kind::kFailed;
    int64_t endTimeMs = 0;
};
DelayOutcome ReadClassDelay(const std::string& reply, bool showPopups);

inline constexpr char kDelayOfferText[] =
    "当前班级服务已经过期，请下载奥啦课堂APP进入班级申请延长服务期或点击下载按钮离线缓存录播课";
inline constexpr char kExpiredText[] = "当前班级服务期已过期，请离线缓存课程";
