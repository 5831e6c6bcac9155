// The class list's decisions (see class_list_logic.h).
#include "class_list_logic.h"

#include "app/base_util.h"
#include "pages/common/json_fields.h"

using namespace myclass_json;
using Kind = ClassListOutcome::Kind;

Json::Value ClassListBody(int courseType) {
    Json::Value body(Json::objectValue);
    body["clientType"] = 1;
    body["courseType"] = courseType < 0 ? Json::Value() : Json::Value(courseType);
    return body;
}

ClassListOutcome ReadClassList(const std::string& reply, bool firstLoad,
                               int64_t currentClassStudentId) {
    ClassListOutcome out;
    Json::Value root;
    if (!ParseObject(reply, &root)) {
        return out;
    }
    const int code = Int(root, "code");
    if (code == 204) {
        out.kind = Kind::kNoInternet;
        return out;
    }
    if (code != 200) {
        out.kind = Kind::kOtherCode;
        return out;
    }
    out.showLoadedPanel = firstLoad;
    out.hideContent = true;
    const Json::Value& result = Member(root, "result");
    if (!result.isArray() || result.size() == 0) {
        out.kind = Kind::kNoClass;
        return out;
    }
    out.showContent = true;
    out.showOptions = result.size() > 1;
    const std::vector<ClassInfo> classes = ParseClassInfo(Int64(root, "timeStamp"), result);
    if (classes.empty()) {
        out.kind = Kind::kOtherCode;  // every class hidden: the page stays as it is
        return out;
    }
    if (!firstLoad && currentClassStudentId > 0) {
        for (const ClassInfo& info : classes) {
            if (info.classStudentId == currentClassStudentId) {
                out.kind = Kind::kReloadCurrent;
                out.chosen = info;
                return out;
            }
        }
        out.kind = Kind::kCurrentGone;
        return out;
    }
    if (classes.size() == 1 && classes[0].classNo.empty()) {
        out.kind = Kind::kNoClass;
        out.noClassHidesContent = true;
        return out;
    }
    out.kind = Kind::kSelectFirst;
    out.chosen = classes[0];
    return out;
}

std::string EmptyMenuText(int courseType) {
    switch (courseType) {
        case 1: return "暂无专题课课程";
        case 3: return "暂无赠送课程";
        default: return "暂无系统班课程";
    }
}

ClassMenuLayout BuildClassMenu(int courseType, const std::vector<ClassInfo>& classes,
                               int pageRight, int optionBottom, int windowRight) {
    ClassMenuLayout menu;
    menu.y = optionBottom;
    if (classes.empty()) {
        menu.width = 260;
        menu.centered = true;
        menu.items.push_back({"class_name_menu_no_data", "", 0, EmptyMenuText(courseType), 260,
                              90, false});
    } else {
        for (const ClassInfo& info : classes) {
            menu.items.push_back({"class_name_menu", Int64ToString(info.classStudentId),
                                  info.skuId, ClassLabelText(info), 380, 40, true});
        }
    }
    menu.x = pageRight - menu.width;
    for (const ClassMenuItem& item : menu.items) {
        menu.height += item.height;
    }
    if (menu.height > kMenuMaxHeight) {
        menu.scrollBar = true;
        menu.height = kMenuMaxHeight;
        menu.x = windowRight - menu.width;
    }
    return menu;
}
