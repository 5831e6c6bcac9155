// The class window's result table (see result_router.h).
#include "result_router.h"

#include <array>
#include <utility>

#include "app/client_log.h"

namespace {

using Pages = ClassWndPages;

// The byte text a request attached to its result, copied; empty when the sender attached none.
std::string AttachedText(HttpResultMsg& result) {
    const std::string* text = result.GetPayload<std::string>();
    return text != nullptr ? *text : std::string();
}

// The classes page's own results: its handlers take the payloads they need.
void ToClassPage(const Pages& pages, HttpResultMsg& result, WPARAM wParam) {
    if (!pages.classes->HandleResult(result, wParam)) {
        LOG_VERBOSE << "the classes page has no handler for result:[" << result.name << "]";
    }
}

// int value 1: the courseware check, 2: the replay check; any other kind only frees the
// request's DownParameter.
void CheckStaging(const Pages& pages, HttpResultMsg& result, WPARAM wParam) {
    if (result.intValue == 1 || result.intValue == 2) {
        ToClassPage(pages, result, wParam);
        return;
    }
    LOG_WARNING << "checkStaging of unknown kind:[" << result.intValue << "] dropped";
    result.TakePayload<DownParameter>();
}

void ClassProgress(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.classes->OnClassProgressControl(result.intValue, result.data);
}

void MoreVideoClass(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.video->OnPostLoadMoreVideoClassHandle(result.data);
}
void InitVideo(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.video->OnPostInitVideoUIHandle(result.data);
}
void LoadVideos(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.video->OnPostLoadVideosHandle(result.data, result.intValue, AttachedText(result));
}
void NoReadNotesCount(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.notes->OnLoadNoReadNotesCountHandle(result.data);
}
void ClassMsgList(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.notes->OnLoadClassMsgListHandle(result.data);
}
void SystemMsgList(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.notes->OnLoadSystemMsgListHandle(result.data);
}
void MsgReadSign(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.notes->OnSetMsgReadSignHandle(result.data);
}
void DownProgress(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.downs->OnDownProgressHandle(result.intValue, result.data);
}
void CurrDate(const Pages& pages, HttpResultMsg& result, WPARAM) {
    pages.date->OnPostInitCurrDateHandle(result.data);
}

using P = ResultPage;

// Every name appears once, so the first match is the only match: the order below is the order
// in which the names are tried, the classes page's first.
constexpr std::array<ResultRoute, 29> kRoutes = {{
    {"loadCourse", P::kClasses, ToClassPage},
    {"loadAuditCourse", P::kClasses, ToClassPage},
    {"SaveAuditRecord", P::kClasses, ToClassPage},
    {"DownloadSpecialTopicCourseReminderImage", P::kClasses, ToClassPage},
    {"DoShowSpecialTopicCourseReminder", P::kClasses, ToClassPage},
    {"loadClassesFromUc", P::kClasses, ToClassPage},
    {"ReFreshClassList", P::kClasses, ToClassPage},
    {"ShowClassListUI", P::kClasses, ToClassPage},
    {"checkSaleFissionDelay", P::kClasses, ToClassPage},
    {"CheckServer", P::kClasses, ToClassPage},
    {"GetAllInterviewLists", P::kClasses, ToClassPage},
    {"checkStaging", P::kClasses, CheckStaging},
    {"getClassShortInfo", P::kClasses, ToClassPage},
    {"classProgressControl", P::kClasses, ClassProgress},
    {"GetCCDownUrl", P::kClasses, ToClassPage},
    {"LoadClassCourseHomeWorkInfo", P::kClasses, ToClassPage},
    {"LoadAuditClassCourseHomeWorkInfo", P::kClasses, ToClassPage},
    {"LoadMoreVideoClass", P::kVideos, MoreVideoClass},
    {"InitVideoUI", P::kVideos, InitVideo},
    {"loadVideos", P::kVideos, LoadVideos},
    {"loadNoReadNotesCount", P::kMessages, NoReadNotesCount},
    {"loadClassMsgList", P::kMessages, ClassMsgList},
    {"loadSystemMsgList", P::kMessages, SystemMsgList},
    // Its handler needs no page object, but only a client with the messages page sends it.
    {"SetMsgReadSign", P::kMessages, MsgReadSign},
    {"downProgressControl", P::kDownloads, DownProgress},
    {"InitCurrDate", P::kCalendar, CurrDate},
    {"DoHomeWorkRefreshCourseInfo", P::kClasses, ToClassPage},
    {"DoHomeWorkRefreshHomeWorkInfo", P::kClasses, ToClassPage},
    {"CheckExpiredClassDelay", P::kClasses, ToClassPage},
}};

bool PageExists(const Pages& pages, ResultPage page) {
    switch (page) {
        case P::kCalendar: return pages.date != nullptr;
        case P::kClasses: return pages.classes != nullptr;
        case P::kVideos: return pages.video != nullptr;
        case P::kDownloads: return pages.downs != nullptr;
        case P::kMessages: return pages.notes != nullptr;
    }
    return false;
}

}  // namespace

const ResultRoute* FindResultRoute(const std::string& name) {
    if (name.empty()) return nullptr;
    for (const ResultRoute& route : kRoutes) {
        if (name == route.name) return &route;
    }
    return nullptr;
}

bool DispatchHttpResult(const ClassWndPages& pages, HttpResultMsg& result, WPARAM wParam) {
    const ResultRoute* route = FindResultRoute(result.name);
    if (route == nullptr) {
        if (!result.name.empty()) {
            LOG_WARNING << "result without a handler dropped: name:[" << result.name << "]";
        }
        return false;
    }
    if (!PageExists(pages, route->page)) {
        LOG_VERBOSE << "result for a page that does not exist dropped: name:[" << result.name
                    << "]";
        return false;
    }
    route->handle(pages, result, wParam);
    return true;
}

void PendingRequests::Add(HttpRequestID id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.insert(id);
}

void PendingRequests::Finished(HttpRequestID id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ids.erase(id);
}

void PendingRequests::DropAll() {
    std::set<HttpRequestID> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ids.swap(m_ids);
    }
    for (HttpRequestID id : ids) HttpRequest::Remove(id);
}

size_t PendingRequests::CountForTesting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ids.size();
}

TrackedClassRequestPoster::TrackedClassRequestPoster(HWND window,
                                                     std::function<std::string()> ticket,
                                                     std::shared_ptr<PendingRequests> pending)
    : m_window(window), m_ticket(std::move(ticket)), m_pending(std::move(pending)) {}

void TrackedClassRequestPoster::Post(const ClassRequest& request, const std::string& name,
                                     std::function<void(HttpResultMsg&)> fill) {
    // The id is known only once Post returns, and the completion may run before that: whichever
    // of the two comes second settles the entry, so no finished id stays behind.
    struct Handshake {
        std::mutex mutex;  // guards id and done
        HttpRequestID id = 0;
        bool done = false;
    };
    auto handshake = std::make_shared<Handshake>();
    HttpCompletion inner = MakeHttpResultCompletion(m_window, name, fill);
    std::weak_ptr<PendingRequests> pending = m_pending;
    HttpCompletion completion = [handshake, pending, inner](bool ok, int code,
                                                            const std::string& reply) {
        HttpRequestID id = 0;
        {
            std::lock_guard<std::mutex> lock(handshake->mutex);
            handshake->done = true;
            id = handshake->id;
        }
        if (auto owner = pending.lock(); owner && id != 0) owner->Finished(id);
        inner(ok, code, reply);
    };
    // A request the library would not start never completes: its page hears of it at once.
    SendPageRequest(m_window, name, m_ticket, fill, [&](const std::string& ticket) {
        const HttpRequestID id = PostClassRequest(request, ticket, std::move(completion));
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(handshake->mutex);
            handshake->id = id;
            done = handshake->done;
        }
        if (!done && id != 0) m_pending->Add(id);
        return id;
    });
}
