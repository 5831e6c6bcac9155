// The video-course page's logic (see video_page.h).
#include "video_page.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/request_signing.h"
#include "app/service_domains.h"
#include "video_requests.h"
#include "win32/utf16.h"

namespace {

constexpr char kUpgradeNotice[] = "请联系班主任进行升级";

bool FileExists(const std::string& path) {
    return !path.empty() && FilePathIsExist(win32::Utf8ToUtf16Lenient(path), false);
}

}  // namespace

VideoAddresses CurrentVideoAddresses() {
    return {ucApiDomain, mineDomain, liveDomain, tupianDomain};
}

VideoPage::VideoPage(VideoPageHost& host, ClassRequestPoster& poster, CoverFetcher& covers,
                     VideoAddresses addresses, std::function<std::string()> coverFolder)
    : m_host(host),
      m_poster(poster),
      m_covers(covers),
      m_addresses(std::move(addresses)),
      m_coverFolder(std::move(coverFolder)) {}

VideoPage::~VideoPage() = default;

bool VideoPage::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

void VideoPage::ShowVideoState(unsigned state, const std::string& text,
                               const std::string& signUrl) {
    if (!OnOwnerThread())
        return;
    for (const char* panel : kVideoPanels) {
        if (!m_host.HasControl(panel)) {
            return;
        }
    }
    for (const ControlChange& change : VideoStateChanges(state, text, signUrl)) {
        m_host.Apply(change);
    }
}

// ---------------------------------------------------------------------------------------
// The class list.

void VideoPage::RequestClassList(const char* name) {
    // The poster logs the address and body.
    m_poster.Post(BuildVideoClassListRequest(m_addresses.ucApi), name, {});
}

void VideoPage::InitVideoUI() {
    if (!OnOwnerThread())
        return;
    if (m_current) {
        const ClassInfo current = *m_current;
        LoadVideosBySku(current);
        return;
    }
    ShowVideoState(kLoadingClassList);
    RequestClassList(kResultInitVideoUI);
}

void VideoPage::LoadMoreVideoClass() {
    if (!OnOwnerThread())
        return;
    RequestClassList(kResultLoadMoreVideoClass);
}

void VideoPage::OnPostInitVideoUIHandle(const std::string& reply) {
    if (!OnOwnerThread())
        return;
    LOG_DEBUG << "reply:[" << RedactForLog(reply) << "]";
    VideoClassListReply read = ReadVideoClassList(reply);
    using Kind = VideoClassListReply::Kind;
    switch (read.kind) {
        case Kind::kUnreadable:
            ShowVideoState(kNoNetwork);
            return;
        case Kind::kOtherCode:
            return;  // the loading panel stays
        case Kind::kNoClass:
            ShowVideoState(kNoClass);
            return;
        case Kind::kClasses:
            break;
    }
    m_classes = std::move(read.classes);
    const ClassInfo first = m_classes.front();
    LoadVideosBySku(first);
    ShowVideoState(kVideosShown);
}

void VideoPage::OnPostLoadMoreVideoClassHandle(const std::string& reply) {
    if (!OnOwnerThread())
        return;
    LOG_DEBUG << "reply:[" << RedactForLog(reply) << "]";
    VideoClassListReply read = ReadVideoClassList(reply);
    if (read.kind == VideoClassListReply::Kind::kUnreadable) {
        m_host.ShowFadingNotice(kUpgradeNotice);
        return;
    }
    if (read.kind != VideoClassListReply::Kind::kClasses) {
        return;
    }
    m_classes = std::move(read.classes);
    if (!m_classes.empty()) {
        ShowSkuMenu();
    }
}

void VideoPage::ShowSkuMenu() {
    if (!OnOwnerThread())
        return;
    if (m_classes.empty()) {
        return;
    }
    const VideoPageHost::MenuAnchor anchor = m_host.GetSkuMenuAnchor();
    SkuMenuLayout menu;
    menu.x = anchor.pageRight - kSkuMenuWidth;
    menu.y = anchor.buttonBottom;
    // Tags of an earlier menu no longer resolve: only one menu is open at a time.
    m_menuClasses.clear();
    for (const ClassInfo& info : m_classes) {
        if (!ShowsInSkuMenu(info)) {
            continue;
        }
        const uintptr_t tag = m_nextMenuTag++;
        m_menuClasses.emplace(tag, info);
        menu.items.push_back({tag, ClassLabelText(info), Int64ToString(info.classStudentId)});
    }
    m_host.OpenSkuMenu(menu);
}

const ClassInfo* VideoPage::ClassOfSkuMenuTag(uintptr_t tag) const {
    if (!OnOwnerThread())
        return nullptr;
    const auto found = m_menuClasses.find(tag);
    return found == m_menuClasses.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------------------
// A class's courses.

void VideoPage::LoadVideosBySku(const ClassInfo& info) {
    if (!OnOwnerThread())
        return;
    m_current = info;
    ShowVideoState(kLoadingVideos);
    m_host.SetSkuLabel(ClassLabelText(*m_current), m_current->classStudentId);
    const int index = m_host.SelectedCourseType();
    const std::optional<ClassRequest> request =
        BuildVideoListRequest(m_addresses.ucApi, index, *m_current);
    if (!request) {
        LOG_ERROR << "m_com_video_course_type is select Error,nSel:[" << index << "]";
        return;
    }
    const std::string cs = m_current->cs;
    m_poster.Post(*request, kResultLoadVideos, [index, cs](HttpResultMsg& message) {
        message.intValue = index;
        message.SetPayload(cs);
    });
    m_pending = PendingList{index, cs};
    m_host.ClearTiles();
}

void VideoPage::OnPostLoadVideosHandle(const std::string& reply, int index, const std::string& cs) {
    if (!OnOwnerThread())
        return;
    LOG_DEBUG << "reply:[" << RedactForLog(reply) << "]";
    // Tiles are removed when a list is asked for; a reply of an earlier request (another
    // class, another course type, or the same list answered twice) would fill the grid with
    // the wrong or doubled courses.
    if (!m_pending || m_pending->index != index || m_pending->cs != cs) {
        LOG_WARNING << "a course list reply that is no longer asked for was dropped  nSel:["
                    << index << "]";
        return;
    }
    m_pending.reset();
    const VideoListOutcome out = ReadVideoList(reply, index, cs, m_addresses.mine);
    for (const VideoCourseInfo& course : out.courses) {
        AddVideoItem(course);
    }
    ShowVideoState(out.state, out.text, out.signUrl);
}

bool VideoPage::HandleResult(HttpResultMsg& result) {
    if (!OnOwnerThread())
        return false;
    if (result.name == kResultInitVideoUI) {
        OnPostInitVideoUIHandle(result.data);
    } else if (result.name == kResultLoadMoreVideoClass) {
        OnPostLoadMoreVideoClassHandle(result.data);
    } else if (result.name == kResultLoadVideos) {
        const std::string* cs = result.GetPayload<std::string>();
        OnPostLoadVideosHandle(result.data, result.intValue, cs == nullptr ? "" : *cs);
    } else {
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Tiles and covers.

void VideoPage::AddVideoItem(const VideoCourseInfo& course) {
    if (!OnOwnerThread())
        return;
    VideoTileView view;
    view.coverImage = kDefaultCoverImage;
    view.badgeImage = VideoBadgeImage(course.type);
    view.progressText = VideoProgressText(course);
    view.tooltip = course.title;
    const std::string address = CoverAddress(m_addresses.tupian, course.officialCover);
    std::string folder = m_coverFolder ? m_coverFolder() : std::string();
    if (!folder.empty()) {
        CreateDirectoryRecursively(win32::Utf8ToUtf16Lenient(folder));
    }
    const std::string cached = folder + GetStringMd5(address);
    const bool haveCached = !folder.empty() && FileExists(cached);
    if (haveCached) {
        view.coverImage = cached;
    }
    m_host.AddTile(course, view);
    if (haveCached) {
        return;
    }
    // The fetch ends on an SDK thread: its result travels to the UI thread, where the page is
    // looked for again before the tiles are touched.
    VideoPageHost::OwnerTaskPoster post = m_host.OwnerPoster();
    std::weak_ptr<int> alive = m_alive;
    const int64_t id = course.id;
    const bool started =
        m_covers.Fetch(address, [post, alive, this, id](int code, const std::string& path) {
            post([alive, this, id, code, path] {
                if (alive.lock()) {
                    OnDownloadCoverCallback(id, code, path);
                }
            });
        });
    if (!started) {
        LOG_WARNING << "the cover of course " << id << " was not fetched";
    }
}

void VideoPage::OnDownloadCoverCallback(int64_t id, int resultCode, const std::string& path) {
    if (!OnOwnerThread())
        return;
    const bool exists = FileExists(path);
    if (resultCode == 200 && exists && id > 0) {
        m_host.SetTileCover(id, path);
        return;
    }
    if (resultCode != 200 && exists) {
        DeleteFileByPath(win32::Utf8ToUtf16Lenient(path));
    }
}

// ---------------------------------------------------------------------------------------
// Clicks.

void VideoPage::OnMoreSkuClicked() {
    if (!OnOwnerThread())
        return;
    if (!m_classes.empty()) {
        ShowSkuMenu();
    } else {
        LoadMoreVideoClass();
    }
}

void VideoPage::OnRefreshClicked() {
    if (!OnOwnerThread())
        return;
    if (m_current) {
        const ClassInfo current = *m_current;
        LoadVideosBySku(current);
    } else {
        InitVideoUI();
    }
}

void VideoPage::OnVideoItemClicked(const VideoCourseInfo& course) {
    if (!OnOwnerThread())
        return;
    m_host.OpenServicePage(VideoPlayAddress(m_addresses.live, course));
}

void VideoPage::OnInfoActionClicked(const std::string& userData) {
    if (!OnOwnerThread())
        return;
    if (!userData.empty()) {
        m_host.OpenServicePage(userData);
    }
}

void VideoPage::OnCourseTypeSelected() {
    if (!OnOwnerThread())
        return;
    if (m_current) {
        const ClassInfo current = *m_current;
        LoadVideosBySku(current);
    }
}
