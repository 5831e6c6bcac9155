// Test-only, internal to pages/calendar: the recording poster whose requests a test answers by
// hand (shared with the other pages), a time-zone pin, and recording hosts of the calendar page
// and the day-lessons window.
#pragma once

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pages/calendar/date_page.h"
#include "pages/calendar/day_course_flow.h"
#include "oxla_testing/scoped_environment.h"
#include "pages/common/testing/recording_poster.h"

namespace calendar_test {

using myclass_test::PostedRequest;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

// Pins the process's time zone for the test's lifetime (UTC+8 all year, no summer time).
class ScopedTimeZone : public oxla_testing::ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone = "Asia/Shanghai")
        : oxla_testing::ScopedTimeZone(zone) {}
};

class RecordingDateHost : public DatePageHost {
public:
    std::string title;
    std::vector<DayCell> cells;
    std::map<size_t, std::pair<bool, int64_t>> marks;  // cell -> (white, button tag)
    bool arrowsEnabled = true;

    void SetTitle(const std::string& text) override { title = text; }
    void ClearCells() override {
        cells.clear();
        marks.clear();
    }
    void AddCell(const DayCell& cell) override { cells.push_back(cell); }
    void MarkCell(size_t index, bool white, int64_t tag) override { marks[index] = {white, tag}; }
    void EnableArrows(bool enabled) override { arrowsEnabled = enabled; }
};

class RecordingDayHost : public DayCourseHost {
public:
    bool noData = false;
    int height = 0;
    std::vector<CourseItemView> items;
    std::vector<bool> dayButton;  // each EnableDayButton call
    bool hidden = false;
    int closes = 0;
    std::vector<std::string> boxes;    // message box texts
    std::vector<std::string> notices;  // "text|url|caption"
    std::vector<CourseAction> actions;
    std::map<std::string, DayDownload> downloads;

    void ShowNoData(bool visible) override { noData = visible; }
    void SetClientHeight(int h) override { height = h; }
    void AddCourseItem(const CourseItemView& item) override { items.push_back(item); }
    void EnableDayButton(bool enabled) override { dayButton.push_back(enabled); }
    void HideWindow() override { hidden = true; }
    void CloseWindow() override { ++closes; }
    void ShowMessageBox(const std::string& text) override { boxes.push_back(text); }
    void ShowActivationNotice(const std::string& text, const std::string& url,
                              const std::string& caption) override {
        notices.push_back(text + "|" + url + "|" + caption);
    }
    void Perform(const CourseAction& action) override { actions.push_back(action); }
    DayDownload LookupDownload(const std::string& uid) const override {
        const auto found = downloads.find(uid);
        return found == downloads.end() ? DayDownload{} : found->second;
    }
};

}  // namespace calendar_test
