// CMyVideoUI: the video-courses tab page of the class window. A container built from
// "Class_VideoUI.xml" that hosts the page logic (VideoPage) and maps its records onto the
// skin's controls: it decides nothing itself. UI thread of the class window only, except the
// cover fetches' completions, which only hand their result to that thread. Owned by the skin's
// control tree; borrows the paint manager and the class window, which outlive it. Owns the
// tiles' course records, which the tiles' tags index (never pointers).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "owner_tasks.h"
#include "pages/tab_pages/tab_pages.h"
#include "uikit/builder.h"
#include "uikit/containers.h"
#include "uikit/paint_manager.h"
#include "video_page.h"

// Covers through the IM SDK's resource download (http and https only, TLS verified) into the
// SDK's picture folder of the last signed-in account; completions run on an SDK thread.
class SdkCoverFetcher : public CoverFetcher {
public:
    bool Fetch(const std::string& url, Done done) override;
};

class CMyVideoUI : public uikit::CContainerUI,
                   public uikit::INotifyUI,
                   public VideoPageCalls,
                   public VideoPageHost {
public:
    // What the page reads from the rest of the client; each may be left empty.
    struct Deps {
        std::function<std::string()> ticket;   // empty: the session's ticket source
        ClassRequestPoster* poster = nullptr;  // null: requests go to `classWnd` over HTTP
        CoverFetcher* covers = nullptr;        // null: the IM SDK's resource download
        VideoAddresses addresses = CurrentVideoAddresses();
        // The user's picture folder (UTF-8, ending with "/"); empty: the IM SDK's data folder
        // of the signed-in account + "res/".
        std::function<std::string()> coverFolder;
        // Empty: CSessionManager::SafeOpenUrl (show command 1, with the ticket).
        std::function<void(const std::string&)> openPage;
        // Empty: ShowSucceedRemind over the class window (fade step 40 ms, insets 90, 35).
        std::function<void(const std::string&)> notice;
    };

    CMyVideoUI(HWND classWnd, uikit::CPaintManagerUI* manager);
    CMyVideoUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps);
    ~CMyVideoUI() override;

    VideoPage& Page() { return *m_page; }
    // The course of a tile whose button carries `tag`; null for any other tag.
    const VideoCourseInfo* CourseOfTileTag(UINT_PTR tag) const;

    // INotifyUI
    void Notify(uikit::TNotifyUI& msg) override;

    // VideoPageCalls
    void InitVideoUI() override;
    const ClassInfo* ClassOfSkuMenuTag(UINT_PTR tag) const override;
    void LoadVideosBySku(const ClassInfo& info) override;
    void OnPostLoadMoreVideoClassHandle(const std::string& data) override;
    void OnPostInitVideoUIHandle(const std::string& data) override;
    void OnPostLoadVideosHandle(const std::string& data, int intValue,
                                const std::string& attached) override;

    // VideoPageHost
    bool HasControl(const std::string& name) const override;
    void Apply(const ControlChange& change) override;
    void SetSkuLabel(const std::string& text, int64_t classStudentId) override;
    int SelectedCourseType() const override;
    void ClearTiles() override;
    void AddTile(const VideoCourseInfo& course, const VideoTileView& view) override;
    void SetTileCover(int64_t id, const std::string& path) override;
    MenuAnchor GetSkuMenuAnchor() const override;
    void OpenSkuMenu(const SkuMenuLayout& menu) override;
    void ShowFadingNotice(const std::string& text) override;
    void OpenServicePage(const std::string& url) override;
    OwnerTaskPoster OwnerPoster() override;

private:
    uikit::CControlUI* Child(const std::string& name) const;
    uikit::CContainerUI* Grid() const;

    struct Tile {
        VideoCourseInfo course;
        uikit::CControlUI* control = nullptr;  // owned by the grid
    };

    HWND m_hWnd;
    uikit::CPaintManagerUI* m_pManager;
    Deps m_deps;
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    std::unique_ptr<CoverFetcher> m_ownCovers;
    uikit::CDialogBuilder m_tileBuilder;  // keeps the tile's markup
    bool m_builtTile = false;
    // The tiles in grid order; a tile's button tag is its index + 1 + m_tileTagBase, so tags
    // of removed tiles never name a new one.
    std::vector<Tile> m_tiles;
    UINT_PTR m_tileTagBase = 0;
    OwnerTaskQueue m_tasks;
    std::unique_ptr<VideoPage> m_page;  // declared last: it borrows the members above
};
