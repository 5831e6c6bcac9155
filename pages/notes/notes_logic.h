// The messages page's records and decisions as plain functions: the message record and the
// readers of the list and count replies (typed reads that never throw), the four requests, the
// pager's and the badges' decisions, the HTML the web view shows and which navigations of that
// view go where. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stored in list items' records and sent as "type": never renumber.
enum NoteKind : int { kNoteKindClass = 1, kNoteKindSystem = 2 };

// One message of a list reply.
struct NoteInfo {
    int64_t id = 0;         // "id": mark read
    std::string content;    // "content": HTML shown in the web view
    std::string title;      // "notice"
    int64_t date = 0;       // "date", milliseconds since 1970
    int readSign = 0;       // "readSign": 0 is unread
};

// A list reply ("loadClassMsgList" / "loadSystemMsgList").
struct NoteListReply {
    bool accepted = false;  // not empty, an object, "code" 200
    std::vector<NoteInfo> notes;
    int pageNum = 0;
    int pages = 0;
    int total = 0;
};
NoteListReply ParseNoteListReply(const std::string& reply);

// The unread counts ("loadNoReadNotesCount").
struct NoteCounts {
    bool accepted = false;
    int classMsgCount = 0;
    int sysMsgCount = 0;
};
NoteCounts ParseNoteCounts(const std::string& reply);

// Result names the class window dispatches the page's replies by.
inline constexpr char kResultClassMsgList[] = "loadClassMsgList";
inline constexpr char kResultSystemMsgList[] = "loadSystemMsgList";
inline constexpr char kResultNoReadCount[] = "loadNoReadNotesCount";
inline constexpr char kResultSetReadSign[] = "SetMsgReadSign";
inline constexpr int kNotesPageSize = 10;

// A page request: parameters in the address, empty body.
struct NotesRequest {
    std::string url;
    std::string name;  // the result name
};
// `ucApi` is the user API's base address (ending in "/").
NotesRequest BuildNoteListRequest(const std::string& ucApi, NoteKind kind, int page);
NotesRequest BuildNoteCountRequest(const std::string& ucApi);
NotesRequest BuildMarkReadRequest(const std::string& ucApi, int64_t id, NoteKind kind);

// What a list reply does to the pager, given the page count the pager holds now.
struct PagerPlan {
    bool visible = false;
    bool rebuild = false;  // clear and build for pageCount
    int pageCount = 0;     // the pager's page count afterwards
    int select = 0;        // the page to select without notification (when visible)
};
PagerPlan PlanPager(int currentPageCount, int pages, int pageNum);

// The texts of the list's error page.
std::string EmptyListText(NoteKind kind);   // "暂时没有班级消息" / "暂时没有系统消息"
std::string FailedListText(NoteKind kind);  // "获取班级消息失败,点击重试" / ...

// A badge after one of its unread messages was opened: its count (the tag) less one, never
// below 0, shown only while above 0.
struct BadgeState {
    int count = 0;
    bool visible = false;
};
BadgeState BadgeAfterRead(int count);
BadgeState BadgeOfCount(int count);

// The HTML text the web view loads for a message's content.
std::wstring WrapNoteHtml(const std::wstring& content);

// What the message view does with a navigation: the page's own HTML load goes on; a link to a
// web address opens in the desktop's browser instead; anything else is refused.
enum class NoteNavigation { kAllow, kOpenOutside, kRefuse };
// `htmlLoadPending` is true between loading a message's HTML and that load's navigation (to
// "about:blank"), which alone consumes it.
NoteNavigation DecideNoteNavigation(bool* htmlLoadPending, int navigationType,
                                    const std::wstring& url);
