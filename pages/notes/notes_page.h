// The messages page's logic: the class and system message lists with their pager, the unread
// badges, marking a message read and showing its content. It builds requests, sends them
// through a poster and applies the replies the class window dispatches back by name; the host
// (the page's control) maps each decision onto the skin. Owner thread: the class window's UI
// thread (checked). Borrows the host and the poster, which outlive it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "notes_logic.h"
#include "threadcheck/owner_thread.h"

// The page's controls as the logic sees them. UI thread; outlives the page.
class NotesPageHost {
public:
    virtual ~NotesPageHost() = default;
    // "list_note": removes every item; appends one for message `index` of the current list.
    virtual void ClearNoteItems() = 0;
    virtual void AddNoteItem(size_t index, const NoteInfo& note, NoteKind kind) = 0;
    // The item's unread dot ("con_note_type_point").
    virtual void HideNoteDot(size_t index) = 0;
    // "hor_list_foot_bar".
    virtual int PagerPageCount() const = 0;
    virtual void ApplyPager(const PagerPlan& plan) = 0;
    // The tag of the pager's selected page button, 0 when none.
    virtual int PagerSelectedPage() const = 0;
    // "tab_note_list_or_content": 0 list, 1 content, 2 error.
    virtual void ShowTab(int page) = 0;
    virtual int CurrentTab() const = 0;
    // Page 2's label and its retry button (shown with `retryKind` as its tag, or hidden).
    virtual void ShowListError(const std::string& text, bool retry, NoteKind retryKind) = 0;
    // "lab_note_class_count" / "lab_note_system_count": text and tag = count.
    virtual void SetBadge(NoteKind kind, const BadgeState& state) = 0;
    virtual int BadgeCount(NoteKind kind) const = 0;
    // Whether "opn_note_class" is the selected option.
    virtual bool IsClassOptionSelected() const = 0;
    // Loads the HTML text into "web_notice_content".
    virtual void LoadNoteHtml(const std::wstring& html) = 0;
};

// How the page sends: one request whose reply comes back to the class window as its result
// name. Page's thread.
class NotesRequestPoster {
public:
    virtual ~NotesRequestPoster() = default;
    virtual void Post(const NotesRequest& request) = 0;
};

class NotesPage {
public:
    NotesPage(NotesPageHost& host, NotesRequestPoster& poster, std::string ucApi);
    NotesPage(const NotesPage&) = delete;
    NotesPage& operator=(const NotesPage&) = delete;

    // Requests. A list request first empties the list.
    void LoadClassMsgList(int page);
    void LoadSystemMsgList(int page);
    void LoadNoReadNotesCount();

    // Replies, by result name.
    void OnClassMsgListReply(const std::string& reply);
    void OnSystemMsgListReply(const std::string& reply);
    void OnNoReadCountReply(const std::string& reply);
    void OnSetReadSignReply(const std::string& reply);

    // The user's actions.
    void OnRetry(int retryTag);
    void OnPagerPageChanged();
    // Message `index` of the current list was opened (double click).
    void OpenNote(size_t index);

    // The message view asks whether a navigation may go on (IWkeEvent::OnNavigation).
    NoteNavigation OnNavigation(int navigationType, const std::wstring& url);

    // The current list's messages (as the items show them) and their kind.
    struct ListedNote {
        NoteInfo note;
        NoteKind kind = kNoteKindClass;
        bool unread = false;
    };
    const std::vector<ListedNote>& Notes() const { return m_notes; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    void LoadList(NoteKind kind, int page);
    void OnListReply(NoteKind kind, const std::string& reply);
    // Whether a list reply of `kind` answers the latest list request; forgets the request it
    // answers either way.
    bool AnswersLatest(NoteKind kind, const std::string& reply);

    struct PendingList {
        NoteKind kind;
        int page;
    };

    NotesPageHost& m_host;
    NotesRequestPoster& m_poster;
    const std::string m_ucApi;
    std::vector<ListedNote> m_notes;
    std::deque<PendingList> m_pendingLists;  // oldest first; the back is the latest
    bool m_htmlLoadPending = false;
    threadcheck::OwnerThread m_owner;
};
