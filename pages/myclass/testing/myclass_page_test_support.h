// Test-only, internal to pages/myclass: a recording host that keeps each control's last state,
// and the recording poster whose requests a test answers by hand.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pages/common/testing/control_state.h"
#include "pages/myclass/myclass_page.h"
#include "pages/common/testing/recording_poster.h"

namespace myclass_test {

class RecordingHost : public MyClassPageHost {
public:
    std::set<std::string> missing;  // controls the skin lacks
    std::map<std::string, ControlState> controls;
    std::string label, labelTooltip;
    std::vector<std::string> rows;  // list_course: "chapter:<name>" or "lesson:<name>"
    std::vector<LessonRowView> lessons;
    int selected = -1;
    // list_audit_course's rows, lessons and selection, as above.
    std::vector<std::string> auditRows;
    std::vector<LessonRowView> auditLessons;
    int auditSelected = -1;
    std::vector<ClassMenuLayout> menus;
    std::vector<std::string> notices;
    std::vector<std::string> reminders;  // the special-topic reminder's calls
    std::vector<std::pair<std::string, int>> progress;
    bool showTip = true;

    ControlState& operator[](const std::string& name) { return controls[name]; }

    bool HasControl(const std::string& name) const override { return !missing.count(name); }
    void Apply(const ControlChange& change) override {
        if (missing.count(change.control)) return;
        ControlState& c = controls[change.control];
        switch (change.kind) {
            case ControlChange::Kind::kShow: c.visible = change.flag; break;
            case ControlChange::Kind::kEnable: c.enabled = change.flag; break;
            case ControlChange::Kind::kText: c.text = change.text; break;
            case ControlChange::Kind::kUserData: c.userData = change.text; break;
            case ControlChange::Kind::kTag: c.tag = change.number; break;
            case ControlChange::Kind::kSelectPage: c.page = change.number; break;
            case ControlChange::Kind::kAnimate: c.animating = change.flag; break;
            case ControlChange::Kind::kSelect: c.selected = change.flag; break;
            default: break;
        }
    }
    void SetClassLabel(const std::string& text, const std::string& tooltip) override {
        label = text;
        labelTooltip = tooltip;
    }
    void ClearLessonRows(LessonList list) override {
        Rows(list).clear();
        Lessons(list).clear();
    }
    void AddChapterRow(LessonList list, const ChapterInfo& chapter) override {
        Rows(list).push_back("chapter:" + chapter.chapterName);
    }
    void AddLessonRow(LessonList list, const LessonRowView& row) override {
        Rows(list).push_back("lesson:" + row.name);
        Lessons(list).push_back(row);
    }
    void SelectLessonRow(LessonList list, int index) override {
        (list == LessonList::kOwn ? selected : auditSelected) = index;
    }
    int LessonRowCount(LessonList list) const override {
        return static_cast<int>((list == LessonList::kOwn ? rows : auditRows).size());
    }
    std::vector<std::string>& Rows(LessonList list) {
        return list == LessonList::kOwn ? rows : auditRows;
    }
    std::vector<LessonRowView>& Lessons(LessonList list) {
        return list == LessonList::kOwn ? lessons : auditLessons;
    }
    void ShowRowProgress(const std::string& uid, int percent) override {
        progress.emplace_back(uid, percent);
    }
    MenuAnchor GetMenuAnchor(int) const override { return {900, 60, 980}; }
    void OpenClassMenu(const ClassMenuLayout& menu) override { menus.push_back(menu); }
    void ShowClassDelaySucceed(int64_t ms) override {
        notices.push_back("succeed:" + std::to_string(ms));
    }
    void ShowClassDelayInfo(const std::string& text, int x, int y) override {
        notices.push_back("offer:" + text + "@" + std::to_string(x) + "," + std::to_string(y));
    }
    void ShowClassExpiredInfo(const std::string& text, int x, int y) override {
        notices.push_back("expired:" + text + "@" + std::to_string(x) + "," + std::to_string(y));
    }
    void ShowConsultSent(const std::string& text) override { notices.push_back("toast:" + text); }
    void StartSpecialTopicReminder(const std::string& cs, const std::string& address) override {
        reminders.push_back("start:" + cs + "," + address);
    }
    void CloseSpecialTopicReminder() override { reminders.push_back("close"); }
    bool IsShowTip() const override { return showTip; }
    RowDownload LookupDownload(const std::string&) const override { return {}; }
    std::string FormatDay(int64_t) const override { return "20.01.01"; }
};

}  // namespace myclass_test
