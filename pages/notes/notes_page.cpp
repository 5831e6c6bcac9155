// The messages page's logic (see notes_page.h).
#include "notes_page.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"

namespace {

// Requests whose replies never came (the window went away meanwhile) are forgotten past this.
constexpr size_t kMaxPendingLists = 32;

const char* KindName(NoteKind kind) { return kind == kNoteKindClass ? "class" : "system"; }

}  // namespace

NotesPage::NotesPage(NotesPageHost& host, NotesRequestPoster& poster, std::string ucApi)
    : m_host(host), m_poster(poster), m_ucApi(std::move(ucApi)) {}

bool NotesPage::OnOwnerThread(threadcheck::SourceSite where) const { return m_owner.Check(where); }

void NotesPage::LoadClassMsgList(int page) { LoadList(kNoteKindClass, page); }

void NotesPage::LoadSystemMsgList(int page) { LoadList(kNoteKindSystem, page); }

void NotesPage::LoadList(NoteKind kind, int page) {
    if (!OnOwnerThread())
        return;
    m_host.ClearNoteItems();
    m_notes.clear();
    m_pendingLists.push_back({kind, page});
    if (m_pendingLists.size() > kMaxPendingLists)
        m_pendingLists.pop_front();
    m_poster.Post(BuildNoteListRequest(m_ucApi, kind, page));
}

void NotesPage::LoadNoReadNotesCount() {
    if (OnOwnerThread())
        m_poster.Post(BuildNoteCountRequest(m_ucApi));
}

void NotesPage::OnClassMsgListReply(const std::string& reply) {
    OnListReply(kNoteKindClass, reply);
}

void NotesPage::OnSystemMsgListReply(const std::string& reply) {
    OnListReply(kNoteKindSystem, reply);
}

bool NotesPage::AnswersLatest(NoteKind kind, const std::string& reply) {
    // The reply names its page ("pageNum") when it is readable; the request it answers is the
    // one of its kind for that page, else the oldest of its kind still waiting.
    const NoteListReply parsed = ParseNoteListReply(reply);
    auto answered = m_pendingLists.end();
    for (auto it = m_pendingLists.begin(); it != m_pendingLists.end(); ++it) {
        if (it->kind != kind)
            continue;
        if (parsed.accepted && it->page == parsed.pageNum) {
            answered = it;
            break;
        }
        if (answered == m_pendingLists.end())
            answered = it;
    }
    if (answered == m_pendingLists.end()) {
        LOG_WARNING << "NotesPage::OnListReply no request waits for it kind:[" << KindName(kind)
                    << "]";
        return false;
    }
    const bool latest = answered + 1 == m_pendingLists.end();
    if (!latest) {
        const PendingList& now = m_pendingLists.back();
        LOG_WARNING << "NotesPage::OnListReply stale reply dropped kind:[" << KindName(kind)
                    << "] page:[" << answered->page << "] current kind:[" << KindName(now.kind)
                    << "] current page:[" << now.page << "]";
    }
    m_pendingLists.erase(answered);
    return latest;
}

void NotesPage::OnListReply(NoteKind kind, const std::string& reply) {
    if (!OnOwnerThread() || !AnswersLatest(kind, reply))
        return;
    const NoteListReply list = ParseNoteListReply(reply);
    if (!list.accepted) {
        m_host.ShowTab(2);
        m_host.ShowListError(FailedListText(kind), true, kind);
        return;
    }
    for (const NoteInfo& note : list.notes) {
        m_notes.push_back({note, kind, note.readSign == 0});
        m_host.AddNoteItem(m_notes.size() - 1, note, kind);
    }
    m_host.ApplyPager(PlanPager(m_host.PagerPageCount(), list.pages, list.pageNum));
    if (list.total < 1) {
        m_host.ShowTab(2);
        m_host.ShowListError(EmptyListText(kind), false, kind);
    } else if (m_host.CurrentTab() == 2) {
        // A retry (or another list) that succeeds after an error shows the list again; the
        // error page would otherwise stay over a filled list.
        m_host.ShowTab(0);
    }
}

void NotesPage::OnNoReadCountReply(const std::string& reply) {
    if (!OnOwnerThread())
        return;
    const NoteCounts counts = ParseNoteCounts(reply);
    if (!counts.accepted) {
        m_host.SetBadge(kNoteKindClass, BadgeState{});
        m_host.SetBadge(kNoteKindSystem, BadgeState{});
        return;
    }
    m_host.SetBadge(kNoteKindSystem, BadgeOfCount(counts.sysMsgCount));
    m_host.SetBadge(kNoteKindClass, BadgeOfCount(counts.classMsgCount));
}

void NotesPage::OnSetReadSignReply(const std::string& reply) {
    // Nothing depends on it: the item already shows as read.
    Json::Value root;
    const int code = jsonsafe::Parse(reply, &root) ? jsonsafe::GetInt(root, "code", 0) : 0;
    LOG_DEBUG << "NotesPage::OnSetReadSignReply code:[" << code << "]";
}

void NotesPage::OnRetry(int retryTag) {
    if (!OnOwnerThread())
        return;
    const int page = m_host.PagerPageCount() >= 2 ? m_host.PagerSelectedPage() : 1;
    LoadList(retryTag == kNoteKindClass ? kNoteKindClass : kNoteKindSystem, page);
    // The unread counts were asked for with the list the retry replaces; when the service was
    // away they failed too and the badges went: they come back with the list.
    LoadNoReadNotesCount();
}

void NotesPage::OnPagerPageChanged() {
    if (!OnOwnerThread())
        return;
    LoadList(m_host.IsClassOptionSelected() ? kNoteKindClass : kNoteKindSystem,
             m_host.PagerSelectedPage());
}

void NotesPage::OpenNote(size_t index) {
    if (!OnOwnerThread() || index >= m_notes.size())
        return;
    ListedNote& listed = m_notes[index];
    if (listed.unread) {
        listed.unread = false;
        m_poster.Post(BuildMarkReadRequest(m_ucApi, listed.note.id, listed.kind));
        m_host.HideNoteDot(index);
        m_host.SetBadge(listed.kind, BadgeAfterRead(m_host.BadgeCount(listed.kind)));
    }
    if (listed.note.content.empty())
        return;
    m_htmlLoadPending = true;
    m_host.LoadNoteHtml(WrapNoteHtml(UTF8ToUTF16(listed.note.content)));
    m_host.ShowTab(1);
}

NoteNavigation NotesPage::OnNavigation(int navigationType, const std::wstring& url) {
    if (!OnOwnerThread())
        return NoteNavigation::kRefuse;
    const NoteNavigation decision = DecideNoteNavigation(&m_htmlLoadPending, navigationType, url);
    if (decision == NoteNavigation::kRefuse) {
        LOG_WARNING << "NotesPage::OnNavigation refused type:[" << navigationType << "] url:["
                    << UTF16ToUTF8(url.substr(0, 200)) << "]";
    }
    return decision;
}
