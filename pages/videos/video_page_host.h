// The class window's video page as the page logic sees it: named skin controls, the tile grid,
// the sku menu, the fading notice, the browser and a way back to the UI thread. Implemented by
// CMyVideoUI (and by a recording fake in tests); every call but OwnerPoster's poster comes on
// the window's UI thread. The host outlives the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pages/common/class_state.h"  // ControlChange
#include "video_logic.h"
#include "video_records.h"

// What a tile shows besides its record.
struct VideoTileView {
    std::string coverImage;  // a skin picture or a local file (UTF-8)
    std::string badgeImage;  // empty: none
    std::string progressText;
    std::string tooltip;
};

class VideoPageHost {
public:
    virtual ~VideoPageHost() = default;

    virtual bool HasControl(const std::string& name) const = 0;
    // Applies one change; a control the skin lacks is skipped.
    virtual void Apply(const ControlChange& change) = 0;
    // "lab_sku_name": the class's label text; `classStudentId` becomes its tag.
    virtual void SetSkuLabel(const std::string& text, int64_t classStudentId) = 0;
    // The selected index of "com_video_course_type" (-1 when none).
    virtual int SelectedCourseType() const = 0;

    // "til_video_list": removes every tile; appends one; gives every tile of course `id` the
    // cover file `path`.
    virtual void ClearTiles() = 0;
    virtual void AddTile(const VideoCourseInfo& course, const VideoTileView& view) = 0;
    virtual void SetTileCover(int64_t id, const std::string& path) = 0;

    // Where the sku menu opens: the page's right edge and the bottom of "btn_more_sku" (client
    // coordinates of the owner window).
    struct MenuAnchor {
        int pageRight = 0;
        int buttonBottom = 0;
    };
    virtual MenuAnchor GetSkuMenuAnchor() const = 0;
    // Opens the menu; cuts it to kSkuMenuMaxHeight with a scroll bar when it is higher.
    virtual void OpenSkuMenu(const SkuMenuLayout& menu) = 0;

    // The fading notice over the owner window (fade step 40 ms, insets 90 and 35).
    virtual void ShowFadingNotice(const std::string& text) = 0;
    // Opens a service page through the sign-on service with the user's ticket.
    virtual void OpenServicePage(const std::string& url) = 0;

    // A function that runs a task on this host's UI thread later; it may be called from any
    // thread, also after the host is gone (the task is then dropped unrun).
    using OwnerTaskPoster = std::function<void(std::function<void()>)>;
    virtual OwnerTaskPoster OwnerPoster() = 0;
};

// Fetches a cover into the user's picture folder; `done` (result code, local path) runs once on
// any thread. False, and `done` never runs, when the fetch was not started.
class CoverFetcher {
public:
    virtual ~CoverFetcher() = default;
    using Done = std::function<void(int resultCode, const std::string& path)>;
    virtual bool Fetch(const std::string& url, Done done) = 0;
};
