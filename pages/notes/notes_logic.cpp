// The messages page's records and decisions (see notes_logic.h).
#include "notes_logic.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"
#include "webview/wke.h"

namespace {

// A 64-bit integer: an integer in range, a real without fraction in range, or a text of only
// decimal digits (an optional leading "-"); anything else 0. Never throws.
int64_t GetInt64(const Json::Value& object, const char* key) {
    if (!object.isObject() || !object.isMember(key))
        return 0;
    const Json::Value& v = object[key];
    if (v.isInt64())
        return v.asInt64();
    if (v.isDouble()) {
        const double d = v.asDouble();
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<int64_t>(d);
        return 0;
    }
    if (v.isString()) {
        const std::string text = v.asString();
        const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() == start || text.size() - start > 18 ||
            !std::all_of(text.begin() + static_cast<long>(start), text.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return 0;
        return std::stoll(text);
    }
    return 0;
}

// The reply's root object when it is one whose "code" is 200; false otherwise.
bool AcceptedReply(const std::string& reply, Json::Value* root) {
    if (reply.empty() || !jsonsafe::Parse(reply, root) || !root->isObject())
        return false;
    return jsonsafe::GetInt(*root, "code", 0) == 200;
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    return object.isObject() && object.isMember(key) ? object[key] : kNull;
}

}  // namespace

NoteListReply ParseNoteListReply(const std::string& reply) {
    NoteListReply out;
    Json::Value root;
    if (!AcceptedReply(reply, &root))
        return out;
    out.accepted = true;
    const Json::Value& result = Member(root, "result");
    const Json::Value& list = Member(result, "list");
    if (list.isArray()) {
        for (const Json::Value& item : list) {
            NoteInfo note;
            note.id = GetInt64(item, "id");
            note.content = jsonsafe::GetText(item, "content");
            note.title = jsonsafe::GetText(item, "notice");
            note.date = GetInt64(item, "date");
            note.readSign = jsonsafe::GetInt(item, "readSign", 0);
            out.notes.push_back(std::move(note));
        }
    }
    out.pageNum = jsonsafe::GetInt(result, "pageNum", 0);
    out.pages = jsonsafe::GetInt(result, "pages", 0);
    out.total = jsonsafe::GetInt(result, "total", 0);
    return out;
}

NoteCounts ParseNoteCounts(const std::string& reply) {
    NoteCounts out;
    Json::Value root;
    if (!AcceptedReply(reply, &root))
        return out;
    out.accepted = true;
    const Json::Value& result = Member(root, "result");
    out.sysMsgCount = jsonsafe::GetInt(result, "sysMsgCount", 0);
    out.classMsgCount = jsonsafe::GetInt(result, "classMsgCount", 0);
    return out;
}

NotesRequest BuildNoteListRequest(const std::string& ucApi, NoteKind kind, int page) {
    const char* path = kind == kNoteKindClass ? "message/getClassMsg" : "message/getSysMsg";
    return {ucApi + path + "?page=" + std::to_string(page) +
                "&size=" + std::to_string(kNotesPageSize),
            kind == kNoteKindClass ? kResultClassMsgList : kResultSystemMsgList};
}

NotesRequest BuildNoteCountRequest(const std::string& ucApi) {
    return {ucApi + "message/getMsgCount", kResultNoReadCount};
}

NotesRequest BuildMarkReadRequest(const std::string& ucApi, int64_t id, NoteKind kind) {
    return {ucApi + "message/read?id=" + std::to_string(id) +
                "&type=" + std::to_string(static_cast<int>(kind)),
            kResultSetReadSign};
}

PagerPlan PlanPager(int currentPageCount, int pages, int pageNum) {
    PagerPlan plan;
    plan.pageCount = pages;
    if (pages < 2)
        return plan;
    plan.visible = true;
    plan.rebuild = pages != currentPageCount;
    plan.select = pageNum;
    return plan;
}

std::string EmptyListText(NoteKind kind) {
    return kind == kNoteKindClass ? "暂时没有班级消息" : "暂时没有系统消息";
}

std::string FailedListText(NoteKind kind) {
    return kind == kNoteKindClass ? "获取班级消息失败,点击重试" : "获取系统消息失败,点击重试";
}

BadgeState BadgeAfterRead(int count) {
    // A badge that shows nothing (no count came, or it is already 0) stays at 0: counting
    // below would show "-1".
    return BadgeOfCount(std::max(count - 1, 0));
}

BadgeState BadgeOfCount(int count) {
    return {std::max(count, 0), count >= 1};
}

std::wstring WrapNoteHtml(const std::wstring& content) {
    return L"<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><div>" + content +
           L"</div></body></html>";
}

NoteNavigation DecideNoteNavigation(bool* htmlLoadPending, int navigationType,
                                    const std::wstring& url) {
    // The message's own HTML is the only load the view makes by itself: the content comes
    // from the service and is shown as a document, never followed to another address inside
    // the client. The allowance is that load's own (its address is the blank page the HTML
    // is shown in): a page's own navigation, whatever its kind, never takes it.
    if (htmlLoadPending != nullptr && *htmlLoadPending &&
        navigationType == WKE_NAVIGATION_TYPE_OTHER && url == L"about:blank") {
        *htmlLoadPending = false;
        return NoteNavigation::kAllow;
    }
    if (navigationType == WKE_NAVIGATION_TYPE_LINKCLICK) {
        std::wstring lower = url.substr(0, 8);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; });
        if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0)
            return NoteNavigation::kOpenOutside;
    }
    return NoteNavigation::kRefuse;
}
