// Stand-in routes of the messages page: the class and system message lists (paged), the unread
// counts and marking a message read. The messages are scripted by the options; marking one
// read changes its "readSign" and the counts from then on. A route can also be given a fixed
// reply text (a broken or odd reply for a test). Requests without the "d_t" cookie get code
// 401. The routes share one state object under its own mutex; any server thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin_server.h"

namespace oxla_standin {

struct StandinNote {
    int64_t id = 0;
    std::string notice;   // the title
    std::string content;  // HTML
    int64_t date = 0;     // milliseconds since 1970
    int readSign = 0;
};

// The picture the demo message shows, served by the stand-in itself.
inline constexpr char kDemoPicturePath[] = "/demo/notes/timetable.svg";

struct NotesRouteOptions {
    // The class messages and the system messages, newest first.
    std::vector<StandinNote> class_notes = DefaultNotes(1000, 23, "Class notice");
    std::vector<StandinNote> system_notes = DefaultNotes(2000, 3, "System notice");
    // When not empty, the route answers with this text instead.
    std::string class_reply;
    // The first default class message's HTML ("{standin}" stands for the stand-in's address)
    // and its picture (SVG).
    static std::string DemoHtml();
    static std::string DemoPicture();
    // A message with that HTML, as the service's staff write them: a heading in colour, a
    // bold run, a table and a picture (the stand-in program puts it first).
    static StandinNote DemoNote();
    std::string system_reply;
    std::string count_reply;

    // `count` messages with ids from `firstId`, every third one read, dated a day apart.
    static std::vector<StandinNote> DefaultNotes(int64_t firstId, int count, const std::string& title);
};

// Installs the routes under the user API's prefix "/uc-api/" of `server`.
void InstallNotesRoutes(StandinServer& server, const NotesRouteOptions& options = {});

}  // namespace oxla_standin
