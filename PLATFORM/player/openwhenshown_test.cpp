// The one road of a recording to the frame: what is handed before the window is shown reaches
// the frame once, when it is shown (only the latest of several), what comes after at once, and
// an empty path, which opens nothing, never waits.
#include "openwhenshown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using player::COpenWhenShown;

// One step: a path handed over ("show": the window is shown instead), then what the frame has
// been handed in all, and whether a path still waits for the window.
struct Step {
    std::string open;
    std::vector<std::string> frameHas;
    bool waiting;
};

TEST(OpenWhenShown, EachPathReachesTheFrameOnceWhenTheWindowIsShown) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"handed before the window shows",
         {{"/r/a.gr", {}, true}, {"show", {"/r/a.gr"}, false}, {"show", {"/r/a.gr"}, false}}},
        {"handed after",
         {{"show", {}, false},
          {"/r/a.gr", {"/r/a.gr"}, false},
          {"/r/b.gr", {"/r/a.gr", "/r/b.gr"}, false}}},
        {"the latest of several before",
         {{"/r/a.gr", {}, true}, {"/r/b.gr", {}, true}, {"show", {"/r/b.gr"}, false}}},
        {"the same path before and after",
         {{"/r/a.gr", {}, true},
          {"show", {"/r/a.gr"}, false},
          {"/r/a.gr", {"/r/a.gr", "/r/a.gr"}, false}}},
        {"an empty path neither waits nor drops the one that does",
         {{"/r/a.gr", {}, true}, {"", {""}, true}, {"show", {"", "/r/a.gr"}, false}}},
        {"shown with nothing waiting", {{"show", {}, false}, {"", {""}, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> frame;
        COpenWhenShown road([&](const std::string& path) { frame.push_back(path); });
        for (const Step& step : c.steps) {
            if (step.open == "show") {
                road.Shown();
            } else {
                road.Open(step.open);
            }
            EXPECT_EQ(frame, step.frameHas) << "after \"" << step.open << "\"";
            EXPECT_EQ(road.Waiting(), step.waiting) << "after \"" << step.open << "\"";
        }
    }
}

}  // namespace
