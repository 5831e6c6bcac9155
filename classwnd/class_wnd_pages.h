// What the class window calls on the my-classes page and on the download queue, beside the four
// page interfaces of tab_pages.h, and the set of pages a result can be routed to. The window
// fills ClassWndPages from the pages its skin built; tests fill it with recording fakes. UI
// thread of the class window only; every pointer is borrowed from the window's control tree
// (or the test) and may be null when the skin has no such page.
#pragma once

#include <string>

#include "app/http_request.h"  // HttpResultMsg
#include "pages/common/lesson_rows.h"   // DownParameter
#include "pages/tab_pages/tab_pages.h"
#include "win32/types.h"

// The my-classes page (tab 1) as the class window drives it.
class ClassPageCalls {
public:
    virtual ~ClassPageCalls() = default;
    // Each time the classes tab becomes current, in this order.
    virtual void SyncCourseTypeOptions() = 0;
    virtual void RefreshClasses() = 0;
    // A pick in the page's class menu ("class_name_menu"), in this order.
    virtual void SyncClassListCache() = 0;
    virtual void SetCurrentClassFromUc(const std::string& classStudentId) = 0;
    // A replay download asked for by the calendar's day-lessons window (kind 2).
    virtual void CheckStaging(const DownParameter& param, int kind) = 0;
    // WM_DOWN_END: the end code (101 finished, 102 removed) and the download's uid.
    virtual void OnDownComplateHnadle(LPARAM endCode, const std::string& uid) = 0;
    // WM_DOWN_PROGRESS and the result "classProgressControl".
    virtual void OnClassProgressControl(int percent, const std::string& uid) = 0;
    // The results of the page's own requests, by name; the page may take the message's payload.
    // False when the page has no handler for the name.
    virtual bool HandleResult(HttpResultMsg& result, WPARAM wParam) = 0;
};

// The download queue's calls of the class window: CDownManager in the client.
class DownQueueCalls {
public:
    virtual ~DownQueueCalls() = default;
    virtual void OnDownTaskEnd(const std::string& uid) = 0;
    virtual void DeleteDownloadingTask(const std::string& uid) = 0;
};

// The pages a result or a download message can reach; null: the skin has no such page.
struct ClassWndPages {
    DatePageCalls* date = nullptr;       // tab 0
    ClassPageCalls* classes = nullptr;   // tab 1
    VideoPageCalls* video = nullptr;     // tab 2
    DownPageCalls* downs = nullptr;      // tab 3
    NotesPageCalls* notes = nullptr;     // tab 4
};
