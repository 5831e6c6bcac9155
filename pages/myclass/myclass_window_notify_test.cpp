// The page's notification actions performed over a recording page: the steps of each action in
// their order (the lesson buttons' pause, the hint's setting, the expired notice's screen point).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "myclass_window.h"

namespace {

class RecordingActions : public PageNotifyActions {
public:
    std::vector<std::string> calls;

    void ShowClassList(int type) override { Add("ShowClassList(" + std::to_string(type) + ")"); }
    void ReFreshClassList() override { Add("ReFreshClassList"); }
    void RefreshClasses() override { Add("RefreshClasses"); }
    void ReloadAuditCourse() override { Add("ReloadAuditCourse"); }
    void LeaveAuditView() override { Add("LeaveAuditView"); }
    void CheckExpiredClassDelay(int x, int y) override { Add("CheckDelay" + At(x, y)); }
    void RequestConsultation() override { Add("Consult"); }
    void WriteShowTipOff() override { Add("ShowTip=0"); }
    void ShowControl(const std::string& name, bool visible) override {
        Add((visible ? "show " : "hide ") + name);
    }
    void SetDisabledTextColor(const std::string& name, const std::string& colour) override {
        Add(name + "=" + colour);
    }
    void EnableSender(bool enabled) override { Add(enabled ? "enable" : "disable"); }
    bool OnLessonButton(const std::string& name, uintptr_t tag) override {
        Add(name + "#" + std::to_string(tag));
        return true;
    }
    void Pause(int ms) override { Add("pause " + std::to_string(ms)); }
    std::pair<int, int> ToScreen(int x, int y) const override { return {x + 100, y + 200}; }
    void OpenWithTicket(const std::string& url) override { Add("open " + url); }
    void ShowRemind(unsigned stepMs, const std::string& text, int x, int y) override {
        Add("remind " + std::to_string(stepMs) + " " + text + At(x, y));
    }
    void ShowAuditClassWnd(const std::string& cs) override { Add("audit " + cs); }
    void ShowAuditClassExpiredWnd(const std::string& cs, const std::string& title) override {
        Add("audit expired " + cs + " " + title);
    }
    void ShowSharedQrCode(const std::string& classId, const std::string& csId) override {
        Add("share " + classId + " " + csId);
    }
    void ShowRedPackageInfo() override { Add("red package"); }
    void ShowSpecialTopicReminder(bool count, const std::string& cs,
                                  const std::string& picture) override {
        Add("reminder " + std::to_string(count) + " " + cs + " " + picture);
    }
    void ShowClassExpiredInfo(const std::string& text, int x, int y) override {
        Add("expired " + text + At(x, y));
    }

private:
    static std::string At(int x, int y) {
        return "@" + std::to_string(x) + "," + std::to_string(y);
    }
    void Add(std::string call) { calls.push_back(std::move(call)); }
};

struct Step {
    const char* sender;
    uintptr_t tag;
    bool expired;
    bool audit;
    const char* tipPicture;
    std::vector<std::string> calls;
};

TEST(PageNotifyPerformTest, EachActionRunsItsStepsInOrder) {
    const Step steps[] = {
        // The courseware button is enabled again before its check, the replay download's
        // after it.
        {"btn_course_ppt", 3, false, false, "",
         {"disable", "pause 100", "enable", "btn_course_ppt#3"}},
        {"btn_course_down", 4, false, false, "",
         {"disable", "pause 100", "btn_course_down#4", "enable"}},
        {"btn_course_play", 5, false, false, "", {"btn_course_play#5"}},
        // The expired road's point moves to the screen.
        {"btn_course_homework", 6, true, false, "", {"CheckDelay@110,220"}},
        {"btn_course_homework", 6, true, true, "",
         {"expired 当前班级服务期已过期，请离线缓存课程@110,220"}},
        {"btn_iknow", 0, false, false, "", {"ShowTip=0", "hide ver_tip"}},
        {"btn_iknow", 0, false, false, "r.png",
         {"ShowTip=0", "hide ver_tip", "reminder 1 CS r.png"}},
        {"btn_course_update", 0, false, false, "", {"remind 40 请联系班主任进行升级@90,35"}},
        {"con_shared", 0, false, false, "", {"share 501 3001"}},
    };
    for (const Step& step : steps) {
        PageNotifyInput in;
        in.type = "click";
        in.sender = step.sender;
        in.tag = step.tag;
        in.left = 10;
        in.top = 20;
        in.expiredRow = step.expired;
        PageNotifyState state;
        state.cs = "CS";
        state.classId = 501;
        state.classStudentId = 3001;
        state.auditViewOpen = step.audit;
        state.tipUserData = step.tipPicture;
        RecordingActions page;
        PerformPageNotifyAction(DecidePageNotify(in, state), page);
        EXPECT_EQ(page.calls, step.calls) << step.sender << " expired " << step.expired;
    }
}

TEST(PageNotifyPerformTest, SelectedOptionIsRecolouredWithTheOtherTwo) {
    PageNotifyInput in;
    in.type = "selectchanged";
    in.sender = "opn_class_additional_course";
    PageNotifyState state;
    state.hasCourseOptions = true;
    RecordingActions page;
    PerformPageNotifyAction(DecidePageNotify(in, state), page);
    EXPECT_EQ(page.calls, (std::vector<std::string>{"opn_class_system_class=#00000000",
                                                    "opn_class_special_course=#00000000",
                                                    "opn_class_additional_course=#0047c88a"}));
}

}  // namespace
