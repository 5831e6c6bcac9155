// Stand-in routes of the video-course page: the course lists of a sku under each course type
// and the cover pictures they name. Requests without the "d_t" cookie or the "cs" header get
// code 401; a sku listed in `codes` answers with that code (expired, suspended, unsigned
// agreements); otherwise the course type picks the courses. The routes keep no state; any
// server thread.
#pragma once

#include <map>
#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct VideoCourseRouteOptions {
    // "result" per list, by "type" (3: the whole list of /user/course/list; 0 free, 1 VIP,
    // 2 exclusive of /user/course/findCourse) and "recent" for the recently watched.
    std::map<std::string, std::string> lists = {
        {"3", R"([{"id":701,"title":"Standin Algebra","type":1,"partNum":12,"watchPartNum":3,)"
              R"("firstLectureId":7011,"officialCoverUrl":"group1//cover///701.png"},)"
              R"({"id":702,"title":"Standin Drawing","type":2,"partNum":4,"watchPartNum":0,)"
              R"("firstLectureId":7021,"officialCoverUrl":"/group1/cover/702.png"},)"
              R"({"id":703,"title":"Standin Intro","type":0,"partNum":1,"watchPartNum":1,)"
              R"("firstLectureId":7031,"officialCoverUrl":"group1/cover/missing.png"}])"},
        {"1", R"([{"id":701,"title":"Standin Algebra","type":1,"partNum":12,"watchPartNum":3,)"
              R"("firstLectureId":7011,"officialCoverUrl":"group1//cover///701.png"}])"},
        {"2", "[]"},
        {"0", R"([{"id":703,"title":"Standin Intro","type":0,"partNum":1,"watchPartNum":1,)"
              R"("firstLectureId":7031,"officialCoverUrl":"group1/cover/missing.png"}])"},
        {"recent", R"([{"id":702,"title":"Standin Drawing","type":2,"partNum":4,)"
                   R"("watchPartNum":0,"firstLectureId":7021,)"
                   R"("officialCoverUrl":"/group1/cover/702.png"}])"},
    };
    // skuId (decimal) -> "code" of every list of that sku.
    std::map<std::string, int> codes = {
        {"1507", 1001507}, {"1508", 1001508}, {"1511", 1001511}, {"1512", 1001512}};
    // Paths under "/tupian" served as PNG pictures (an empty one: none); others of the
    // picture server are 404.
    std::string covers[2] = {"/tupian/group1/cover/701.png", "/tupian/group1/cover/702.png"};
};

// Installs the course-list routes under "/uc-api/" and the cover routes under "/tupian/".
void InstallVideoCourseRoutes(StandinServer& server, const VideoCourseRouteOptions& options = {});

// The cover pictures' bytes: a 2 by 2 PNG.
const std::string& StandinCoverPng();

}  // namespace oxla_standin
