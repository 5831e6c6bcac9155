// The video-course page's decisions as plain functions: the display states and the controls
// each one changes, the course-list address of each course-type entry, what a class-list or
// course-list reply leads to, and which classes the sku menu offers. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/class_records.h"
#include "pages/common/class_state.h"  // ControlChange
#include "video_records.h"

// Result names, by which the class window hands replies back to the page.
inline constexpr char kResultInitVideoUI[] = "InitVideoUI";
inline constexpr char kResultLoadMoreVideoClass[] = "LoadMoreVideoClass";
inline constexpr char kResultLoadVideos[] = "loadVideos";

// The nine panels of the page; when the skin lacks any of them no state changes anything.
inline constexpr const char* kVideoPanels[] = {
    "ver_video",      "ver_norclass_video",    "ver_no_internet_video", "ver_loading_video_list",
    "var_video_list", "ver_loading_gif_video", "ver_video_load_error",  "ver_no_video_course",
    "ver_video_info"};

// Display states (stored nowhere; the numbers are the page's vocabulary).
enum VideoState : unsigned {
    kVideosShown = 0,
    kNoClass = 1,
    kNoNetwork = 2,
    kLoadingVideos = 3,
    kLoadFailed = 4,
    kLoadingClassList = 5,
    kNoCourse = 6,
    kExamGuaranteeUnsigned = 7,
    kAgreementUnsigned = 8,
};

// The changes of state `state` (0-8): `text` is the no-course text of state 6, `signUrl` the
// address the signing button of states 7 and 8 carries. Any other number gives none.
ControlChanges VideoStateChanges(unsigned state, const std::string& text = "",
                                 const std::string& signUrl = "");

// The course-type box's entries, in order; index 0 is selected at start.
inline constexpr const char* kCourseTypeItems[] = {"全部课程", "最近学习", "专属课程", "VIP课程",
                                                   "免费课程"};
// The course list's path under the user API for a course-type index; nullopt for an index
// that names no entry.
std::optional<std::string> VideoListPath(int index, int64_t skuId);
// The state-6 text of an empty list of a course-type index (index 0's for any other).
std::string EmptyVideoText(int index);

// What a class-list reply holds.
struct VideoClassListReply {
    enum class Kind {
        kUnreadable,  // empty, not JSON, or no JSON object
        kOtherCode,   // "code" other than 200
        kNoClass,     // "result" no array, or an empty one
        kClasses,     // `classes` holds every element of "result"
    };
    Kind kind = Kind::kUnreadable;
    std::vector<ClassInfo> classes;
};
VideoClassListReply ReadVideoClassList(const std::string& reply);

// What a course-list reply shows.
struct VideoListOutcome {
    unsigned state = kLoadFailed;
    std::string text;     // state 6
    std::string signUrl;  // states 7, 8: mineDomain + "details?cs=" + cs + "#/serve"
    std::vector<VideoCourseInfo> courses;  // state 0
};
VideoListOutcome ReadVideoList(const std::string& reply, int index, const std::string& cs,
                               const std::string& mineDomain);

// Whether the sku menu offers a class: not type 4, no next term to pay, shown, not a
// special-topic course (courseType 1), not dropped out, not classCourseType 11.
bool ShowsInSkuMenu(const ClassInfo& info);

// Sizes of the sku menu, in pixels.
inline constexpr int kSkuMenuWidth = 380;
inline constexpr int kSkuMenuItemHeight = 40;
inline constexpr int kSkuMenuMaxHeight = 402;
// A menu this high or higher scrolls and is cut to kSkuMenuMaxHeight.
inline constexpr bool SkuMenuNeedsCut(int height) {
    return height > kSkuMenuMaxHeight;
}

struct SkuMenuItem {
    uintptr_t tag = 0;     // resolves to the class through the page (never a pointer)
    std::string text;      // also the tool tip: classTypeTitle, a blank, classNo
    std::string userData;  // classStudentId in decimal
};
struct SkuMenuLayout {
    int x = 0;  // client coordinates of the owner window: the menu's top-left corner
    int y = 0;
    std::vector<SkuMenuItem> items;
};
