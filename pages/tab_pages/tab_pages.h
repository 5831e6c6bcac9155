// The tab pages as the class window calls them. The class window ("奥啦学习中心") creates one
// page per skin tag, switches between them, hands each page the service replies addressed to
// it (by result name) and the download queue's messages. Each page implements its interface
// here; tests give the class window recording fakes. Every call comes on the class window's
// UI thread; the pages live as long as the class window.
#pragma once

#include <cstdint>
#include <string>

#include "pages/common/class_records.h"  // ClassInfo
#include "app/db_manager.h"     // DownloadRecord
#include "win32/types.h"

// CMyDateUI, the study calendar (tab 0, skin tag "MyDateUI").
class DatePageCalls {
public:
    virtual ~DatePageCalls() = default;
    // "InitCurrDate": the month's lesson days.
    virtual void OnPostInitCurrDateHandle(const std::string& data) = 0;
};

// CMyVideoUI, the video courses (tab 2, skin tag "MyVideoUI").
class VideoPageCalls {
public:
    virtual ~VideoPageCalls() = default;
    // Each time the videos tab becomes current.
    virtual void InitVideoUI() = 0;
    // The class of a "sku_name_menu" item the page added to its sku menu, by the item's tag;
    // null for a tag the page did not hand out. The class window calls LoadVideosBySku with
    // it when its skuId is above 0.
    virtual const ClassInfo* ClassOfSkuMenuTag(UINT_PTR tag) const = 0;
    virtual void LoadVideosBySku(const ClassInfo& info) = 0;
    // "LoadMoreVideoClass", "InitVideoUI", "loadVideos" (int value and the text the request
    // attached, copied).
    virtual void OnPostLoadMoreVideoClassHandle(const std::string& data) = 0;
    virtual void OnPostInitVideoUIHandle(const std::string& data) = 0;
    virtual void OnPostLoadVideosHandle(const std::string& data, int intValue,
                                        const std::string& attached) = 0;
};

// CMyNotesUI, the messages (tab 4, skin tag "MyNotesUI").
class NotesPageCalls {
public:
    virtual ~NotesPageCalls() = default;
    // The first time in the process that the messages tab becomes current.
    virtual void OnPageShow() = 0;
    // In this order each time the messages tab becomes current (the class window passes
    // page 1).
    virtual void LoadNoReadNotesCount() = 0;
    virtual void SelectClassMsgOption() = 0;
    virtual void LoadClassMsgList(int page) = 0;
    // "loadNoReadNotesCount", "loadClassMsgList", "loadSystemMsgList", "SetMsgReadSign".
    virtual void OnLoadNoReadNotesCountHandle(const std::string& data) = 0;
    virtual void OnLoadClassMsgListHandle(const std::string& data) = 0;
    virtual void OnLoadSystemMsgListHandle(const std::string& data) = 0;
    virtual void OnSetMsgReadSignHandle(const std::string& data) = 0;
};

// CMyDownUI, the downloads (tab 3, skin tag "MyDownUI").
class DownPageCalls {
public:
    virtual ~DownPageCalls() = default;
    // Each time the downloads tab becomes current: selects "opn_down_loading" with its
    // notification.
    virtual void SelectDownloadingOption() = 0;
    // WM_DOWN_STARTED with the task's record.
    virtual void OnDownStartedHandle(const DownloadRecord& record) = 0;
    // WM_DOWN_PROGRESS and the result "downProgressControl": percent 0-100, or -1.
    virtual void OnDownProgressHandle(int percent, const std::string& uid) = 0;
    // WM_DOWN_CHECKING: `percent` (0-100) of what the download already holds is checked.
    virtual void OnDownCheckingHandle(int percent, const std::string& uid) = 0;
    // WM_DOWN_END (the end code is not passed).
    virtual void OnDownEndHandle(const std::string& uid) = 0;
};
