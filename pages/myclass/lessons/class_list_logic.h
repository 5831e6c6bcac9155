// The class list: the request body, what a list reply does to the page, and the class-list
// menu's layout. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "pages/common/class_records.h"

// {"clientType":1,"courseType":<type>} with null for a type below 0.
Json::Value ClassListBody(int courseType);

// What a first-load or refresh reply of the class list does.
struct ClassListOutcome {
    enum class Kind {
        kFailed,          // empty or malformed reply: state 12
        kNoInternet,      // code 204: hide ver_norclass, show ver_no_internet
        kOtherCode,       // nothing more
        kNoClass,         // show ver_norclass (no classes, or one class without classNo)
        kSelectFirst,     // the first class becomes current and its lessons load
        kReloadCurrent,   // refresh: the current class's record replaced, lessons reloaded
        kCurrentGone,     // refresh: the current class is not in the reply; nothing more
    };
    Kind kind = Kind::kFailed;
    bool showLoadedPanel = false;  // first load with code 200: state 14
    bool hideContent = false;      // code 200: ver_no_internet and hor_class_content hidden
    bool showContent = false;      // at least one element in "result"
    bool showOptions = false;      // more than one element: the course-type options
    // kNoClass from a single class without classNo also hides the content and the loading
    // panels again.
    bool noClassHidesContent = false;
    ClassInfo chosen;  // kSelectFirst, kReloadCurrent
};
// `currentClassStudentId` above 0 on a refresh means the page has a current class.
ClassListOutcome ReadClassList(const std::string& reply, bool firstLoad,
                               int64_t currentClassStudentId);

// The text of the empty menu of a course type.
std::string EmptyMenuText(int courseType);

// The class-list menu: its items and where it opens.
struct ClassMenuItem {
    std::string name;      // "class_name_menu" or "class_name_menu_no_data"
    std::string userData;  // classStudentId in decimal (64-bit)
    int64_t tag = 0;       // skuId
    std::string text;      // also the tool tip
    int width = 0;
    int height = 0;
    bool mouseEnabled = true;
};
struct ClassMenuLayout {
    std::vector<ClassMenuItem> items;
    int x = 0;  // client coordinates of the class window
    int y = 0;
    int width = 380;
    int height = 0;  // after fitting, at most kMenuMaxHeight
    bool scrollBar = false;
    bool centered = false;  // the empty menu's items align to the centre
};
inline constexpr int kMenuMaxHeight = 402;
// `pageRight` is the right edge of the page, `optionBottom` the bottom of the option of
// `courseType`, `windowRight` the class window's right edge (all client coordinates).
ClassMenuLayout BuildClassMenu(int courseType, const std::vector<ClassInfo>& classes,
                               int pageRight, int optionBottom, int windowRight);
