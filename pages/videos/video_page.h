// The video-course page's logic: the student's classes and the current class, the course list
// of the current class under the selected course type, the tiles with their covers, the sku
// menu and the page's display states. It builds requests, sends them through a poster, and
// applies the replies the class window hands back by name. Owner thread: the window's UI
// thread (checked). Borrows the host, the poster and the cover fetcher, which outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/class_requests.h"
#include "threadcheck/owner_thread.h"
#include "video_page_host.h"

// The base addresses the page builds its addresses from.
struct VideoAddresses {
    std::string ucApi;   // ends with "/"
    std::string mine;    // ends with "/"
    std::string live;    // ends with "/"
    std::string tupian;  // no trailing "/"
};
// The service domain table's addresses in force.
VideoAddresses CurrentVideoAddresses();

class VideoPage {
public:
    // `coverFolder` gives the user's picture folder (UTF-8, ending with "/") at the time of
    // each tile; it is created when missing.
    VideoPage(VideoPageHost& host, ClassRequestPoster& poster, CoverFetcher& covers,
              VideoAddresses addresses, std::function<std::string()> coverFolder);
    ~VideoPage();
    VideoPage(const VideoPage&) = delete;
    VideoPage& operator=(const VideoPage&) = delete;

    // Each time the tab is selected: the current class's courses, or the class list first.
    void InitVideoUI();
    // The class list again, for the sku menu.
    void LoadMoreVideoClass();
    // Makes a copy of `info` current and asks for its courses under the selected type.
    void LoadVideosBySku(const ClassInfo& info);
    void ShowVideoState(unsigned state, const std::string& text = "",
                        const std::string& signUrl = "");
    void ShowSkuMenu();

    // The handlers of "InitVideoUI", "LoadMoreVideoClass" and "loadVideos".
    void OnPostInitVideoUIHandle(const std::string& reply);
    void OnPostLoadMoreVideoClassHandle(const std::string& reply);
    // `index` and `cs` are those the request was made with. A reply for a list that is no
    // longer the one asked for last (another class or course type, or one already answered)
    // is dropped.
    void OnPostLoadVideosHandle(const std::string& reply, int index, const std::string& cs);
    // Hands a result to its handler by name ("loadVideos" carries its course type as the int
    // value and the class's cs as a std::string payload); false for a name not the page's.
    bool HandleResult(HttpResultMsg& result);

    void AddVideoItem(const VideoCourseInfo& course);
    // A cover fetch ended (on the owner thread): a 200 with an existing file puts it on every
    // tile of course `id`; any other result deletes a file left at `path`.
    void OnDownloadCoverCallback(int64_t id, int resultCode, const std::string& path);

    // Clicks and selections the window forwards.
    void OnMoreSkuClicked();
    void OnRefreshClicked();  // "btn_ref_sku" and "btn_load_video_retry"
    void OnVideoItemClicked(const VideoCourseInfo& course);
    void OnInfoActionClicked(const std::string& userData);
    void OnCourseTypeSelected();

    // The class of a sku menu item's tag from the last menu opened; null for any other tag.
    const ClassInfo* ClassOfSkuMenuTag(uintptr_t tag) const;
    // The current class; null before the first class-list reply.
    const ClassInfo* CurrentClass() const { return m_current ? &*m_current : nullptr; }
    const std::vector<ClassInfo>& Classes() const { return m_classes; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    void RequestClassList(const char* name);

    // The course list asked for last and not yet answered.
    struct PendingList {
        int index = -1;
        std::string cs;
    };

    VideoPageHost& m_host;
    ClassRequestPoster& m_poster;
    CoverFetcher& m_covers;
    const VideoAddresses m_addresses;
    std::function<std::string()> m_coverFolder;
    std::vector<ClassInfo> m_classes;
    std::optional<ClassInfo> m_current;
    std::optional<PendingList> m_pending;
    std::map<uintptr_t, ClassInfo> m_menuClasses;  // tag -> class of the open menu
    uintptr_t m_nextMenuTag = 1;                   // tags are never reused
    threadcheck::OwnerThread m_owner;
    // Cover completions check it on the owner thread before touching the page.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
