// Test-only, internal to pages/videos: a recording host that keeps each control's last state,
// the tiles and menus it was given, and the tasks posted to its owner thread (run by the test);
// a cover fetcher whose fetches a test completes by hand. The pages' shared recording poster
// serves for requests.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pages/common/testing/control_state.h"
#include "pages/common/testing/recording_poster.h"
#include "pages/videos/video_page.h"

namespace videos_test {

using myclass_test::ControlState;

struct Tile {
    VideoCourseInfo course;
    VideoTileView view;
};

class RecordingHost : public VideoPageHost {
public:
    std::set<std::string> missing;  // controls the skin lacks
    std::map<std::string, ControlState> controls;
    std::string label;
    int64_t labelTag = 0;
    int courseType = 0;
    std::vector<Tile> tiles;
    std::vector<SkuMenuLayout> menus;
    std::vector<std::string> notices;
    std::vector<std::string> opened;
    // Cover changes: (id, path, thread that applied it).
    std::vector<std::tuple<int64_t, std::string, std::thread::id>> covers;

    ControlState& operator[](const std::string& name) { return controls[name]; }

    bool HasControl(const std::string& name) const override { return !missing.count(name); }
    void Apply(const ControlChange& change) override {
        if (missing.count(change.control))
            return;
        ControlState& c = controls[change.control];
        using Kind = ControlChange::Kind;
        switch (change.kind) {
            case Kind::kShow:
                c.visible = change.flag;
                break;
            case Kind::kEnable:
                c.enabled = change.flag;
                break;
            case Kind::kText:
                c.text = change.text;
                break;
            case Kind::kUserData:
                c.userData = change.text;
                break;
            case Kind::kAnimate:
                c.animating = change.flag;
                break;
            case Kind::kPadding:
                c.page = change.number;
                break;  // the bottom padding
            default:
                break;
        }
    }
    void SetSkuLabel(const std::string& text, int64_t classStudentId) override {
        label = text;
        labelTag = classStudentId;
    }
    int SelectedCourseType() const override { return courseType; }
    void ClearTiles() override { tiles.clear(); }
    void AddTile(const VideoCourseInfo& course, const VideoTileView& view) override {
        tiles.push_back({course, view});
    }
    void SetTileCover(int64_t id, const std::string& path) override {
        covers.emplace_back(id, path, std::this_thread::get_id());
        for (Tile& tile : tiles) {
            if (tile.course.id == id)
                tile.view.coverImage = path;
        }
    }
    MenuAnchor GetSkuMenuAnchor() const override { return {900, 96}; }
    void OpenSkuMenu(const SkuMenuLayout& menu) override { menus.push_back(menu); }
    void ShowFadingNotice(const std::string& text) override { notices.push_back(text); }
    void OpenServicePage(const std::string& url) override { opened.push_back(url); }

    OwnerTaskPoster OwnerPoster() override {
        return [queue = m_queue](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->tasks.push_back(std::move(task));
        };
    }
    // Runs the tasks posted so far, on the calling (owner) thread; their number.
    size_t RunOwnerTasks() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_queue->mutex);
            tasks.swap(m_queue->tasks);
        }
        for (auto& task : tasks)
            task();
        return tasks.size();
    }

    // The visible ones of the nine panels.
    std::set<std::string> VisiblePanels() {
        std::set<std::string> visible;
        for (const char* panel : kVideoPanels) {
            if (controls[panel].visible)
                visible.insert(panel);
        }
        return visible;
    }

private:
    struct Queue {
        std::mutex mutex;  // guards tasks
        std::vector<std::function<void()>> tasks;
    };
    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
};

class ManualCoverFetcher : public CoverFetcher {
public:
    struct Started {
        std::string url;
        Done done;
    };
    std::vector<Started> fetches;
    bool refuse = false;
    bool Fetch(const std::string& url, Done done) override {
        if (refuse)
            return false;
        fetches.push_back({url, std::move(done)});
        return true;
    }
};

}  // namespace videos_test
