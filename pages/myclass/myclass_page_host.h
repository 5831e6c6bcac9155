// The class window as the my-classes page sees it: named skin controls, the lesson list's rows,
// the class-list menu and the class notices. Implemented by the class window that hosts the
// page (and by a recording fake in tests); every call comes on the window's UI thread. The
// host outlives the page.
#pragma once

#include <cstdint>
#include <string>

#include "pages/myclass/lessons/class_list_logic.h"
#include "pages/common/class_state.h"
#include "pages/common/course_records.h"
#include "pages/common/lesson_rows.h"

// The page's two lesson lists: the own class's `list_course` and the audit class's
// `list_audit_course`.
enum class LessonList { kOwn, kAudit };

class MyClassPageHost {
public:
    virtual ~MyClassPageHost() = default;

    // Whether the page's skin holds the control.
    virtual bool HasControl(const std::string& name) const = 0;
    // Applies one change; a control the skin lacks is skipped.
    virtual void Apply(const ControlChange& change) = 0;
    // lab_class_name's text and tool tip (UTF-8).
    virtual void SetClassLabel(const std::string& text, const std::string& tooltip) = 0;

    // One lesson list: removes every row; appends a chapter caption or a lesson row (the host
    // keeps the row's tags, which stay valid while the row is in its list); selects a row;
    // the number of rows. Clearing one list leaves the other's rows and tags as they are.
    virtual void ClearLessonRows(LessonList list) = 0;
    virtual void AddChapterRow(LessonList list, const ChapterInfo& chapter) = 0;
    virtual void AddLessonRow(LessonList list, const LessonRowView& row) = 0;
    virtual void SelectLessonRow(LessonList list, int index) = 0;
    virtual int LessonRowCount(LessonList list) const = 0;
    // A download's progress on the lesson rows (of either list) that show `uid`.
    virtual void ShowRowProgress(const std::string& uid, int percent) = 0;

    // Where the class-list menu of `courseType` opens (client coordinates of the window).
    struct MenuAnchor {
        int pageRight = 0;
        int optionBottom = 0;
        int windowRight = 0;
    };
    virtual MenuAnchor GetMenuAnchor(int courseType) const = 0;
    virtual void OpenClassMenu(const ClassMenuLayout& menu) = 0;

    // Notices: the delay success (modal), the delay offer and the expired notice at a point.
    virtual void ShowClassDelaySucceed(int64_t endTimeMs) = 0;
    virtual void ShowClassDelayInfo(const std::string& text, int x, int y) = 0;
    virtual void ShowClassExpiredInfo(const std::string& text, int x, int y) = 0;
    // The special-topic reminder of a special-topic class whose chapter list arrived (cs and
    // the picture's address), and the closing of an open reminder when another class loads.
    virtual void StartSpecialTopicReminder(const std::string&, const std::string&) {}
    virtual void CloseSpecialTopicReminder() {}
    // The toast that confirms a consultation request.
    virtual void ShowConsultSent(const std::string& text) = 0;
    // Whether the one-time hint is still to be shown (the session's "ShowTip").
    virtual bool IsShowTip() const = 0;
    // The download record of a lesson row's uid.
    virtual RowDownload LookupDownload(const std::string& uid) const = 0;
    // "yy.mm.dd" of a milliseconds time.
    virtual std::string FormatDay(int64_t ms) const = 0;
};
