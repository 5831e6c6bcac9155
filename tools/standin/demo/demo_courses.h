// The demo's video courses, shared by the stand-in's course lists (standin_demo.cpp) and the
// build-time drawing of their covers (make_demo_covers.cpp): each cover carries its course's
// title, as the service's covers do. Plain data; any thread.
#pragma once

#include <cstdint>

namespace oxla_standin {

struct DemoVideoCourse {
    int64_t id;
    const char* title;
    int type;  // 0 free, 1 VIP, 2 exclusive
    int partNum;
    int watchPartNum;
    uint32_t colour;  // the cover's backdrop, 0xRRGGBB
};

inline constexpr DemoVideoCourse kDemoVideoCourses[] = {
    {701, "初二数学 实数专题精讲", 1, 12, 3, 0x2E7D5B},
    {702, "物理实验 动手做", 2, 4, 0, 0x2F5F9E},
    {703, "学习方法 入门课", 0, 1, 1, 0x9A5B2E},
};

// The cover's file in the demo folder and its path on the picture server.
inline constexpr char kDemoCoverPrefix[] = "cover-";
inline constexpr char kDemoCoverServerFolder[] = "/tupian/group1/cover/";

}  // namespace oxla_standin
