// The messages page's routes (see standin_notes.h).
#include "standin_notes.h"

#include <json/json.h>

#include <memory>
#include <mutex>

#include "form_signature.h"

namespace oxla_standin {

namespace {

// Date of the first default note in milliseconds; each later default note is one kDayMs earlier.
constexpr int64_t kFirstDateMs = 1700000000000;
constexpr int64_t kDayMs = 86400000;

ScriptedReply Reply(const std::string& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

// Empty indentation makes the writer emit the JSON on one line.
std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string Code(int code) { return "{\"code\":" + std::to_string(code) + "}"; }

// The decimal value of `key` in the query; `fallback` when absent or not a small number.
int64_t QueryNumber(const std::string& query, const std::string& key, int64_t fallback) {
    size_t start = 0;
    // Pieces split on '&' are scanned in order, and the first one starting with "key=" decides.
    // The value is form-decoded and must be 1 to 12 decimal digits, so std::stoll cannot overflow
    // and a sign such as "-1" falls back. For example, "page=2&size=x" with key "size" yields the
    // fallback.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        if (piece.compare(0, key.size() + 1, key + "=") == 0) {
            const std::string value = FormDecode(piece.substr(key.size() + 1));
            if (value.empty() || value.size() > 12 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return fallback;
            return std::stoll(value);
        }
        start = end + 1;
    }
    return fallback;
}

// Message contents name the stand-in's own pictures as "{standin}/...": the address the
// client reached the stand-in by goes there.
std::string WithStandinAddress(std::string content, const RecordedRequest& r) {
    const std::string mark = "{standin}";
    const std::string host = r.Header("Host");
    // Without a Host header, the mark stays in the content unchanged.
    if (host.empty())
        return content;
    const std::string address = "http://" + host;
    // The search goes on after the address put in: a Host naming the mark is not expanded again.
    for (size_t at = content.find(mark); at != std::string::npos;
         at = content.find(mark, at + address.size()))
        content.replace(at, mark.size(), address);
    return content;
}

// Serves the four message routes from one copy of the options. The notes' readSign values are its
// only changing state, guarded by m_mutex, so marks made through Read show in later lists and
// counts.
class NotesRoads {
public:
    explicit NotesRoads(NotesRouteOptions options) : m_options(std::move(options)) {}

    ScriptedReply ClassList(const RecordedRequest& r) {
        return List(r, m_options.class_notes, m_options.class_reply);
    }
    ScriptedReply SystemList(const RecordedRequest& r) {
        return List(r, m_options.system_notes, m_options.system_reply);
    }
    ScriptedReply Count(const RecordedRequest& r) {
        // A non-empty count_reply is returned as is, instead of counting unread notes.
        if (r.Cookie("d_t").empty()) return Reply(Code(401));
        if (!m_options.count_reply.empty()) return Reply(m_options.count_reply);
        std::lock_guard<std::mutex> lock(m_mutex);
        Json::Value root(Json::objectValue);
        root["code"] = 200;
        root["result"]["classMsgCount"] = Unread(m_options.class_notes);
        root["result"]["sysMsgCount"] = Unread(m_options.system_notes);
        return Reply(Compact(root));
    }
    ScriptedReply Read(const RecordedRequest& r) {
        if (r.Cookie("d_t").empty()) return Reply(Code(401));
        // A missing or malformed id becomes -1, and type must be 1 (class notes) or 2 (system
        // notes). An id not found gives code 404; marking a note that is already read still
        // answers 200.
        const int64_t id = QueryNumber(r.query, "id", -1);
        const int64_t type = QueryNumber(r.query, "type", -1);
        if (type != 1 && type != 2) return Reply(Code(400));
        std::lock_guard<std::mutex> lock(m_mutex);
        for (StandinNote& note : type == 1 ? m_options.class_notes : m_options.system_notes) {
            if (note.id == id) {
                note.readSign = 1;
                return Reply(Code(200));
            }
        }
        return Reply(Code(404));
    }

private:
    // Counts the notes whose readSign is 0.
    static int Unread(const std::vector<StandinNote>& notes) {
        int count = 0;
        for (const StandinNote& note : notes) count += note.readSign == 0 ? 1 : 0;
        return count;
    }

    ScriptedReply List(const RecordedRequest& r, const std::vector<StandinNote>& notes,
                       const std::string& fixed) {
        if (r.Cookie("d_t").empty()) return Reply(Code(401));
        // A non-empty fixed reply replaces the paged list, but the "d_t" cookie is still required
        // first.
        if (!fixed.empty()) return Reply(fixed);
        const int64_t size = QueryNumber(r.query, "size", 10);
        const int64_t page = QueryNumber(r.query, "page", 1);
        // Size must be 1 to 100 and page at least 1. A page past the last one gives code 200 with
        // an empty list.
        if (size < 1 || size > 100 || page < 1) return Reply(Code(400));
        // The lock is taken before reading the notes because Read may change their readSign on
        // another server thread.
        std::lock_guard<std::mutex> lock(m_mutex);
        const int64_t total = static_cast<int64_t>(notes.size());
        Json::Value root(Json::objectValue);
        root["code"] = 200;
        Json::Value& result = root["result"];
        result["pageNum"] = Json::Int64(page);
        result["pageSize"] = Json::Int64(size);
        // The page count rounds up, and each page lists indices (page-1)*size up to page*size-1.
        // For example, 25 notes with size 10 make 3 pages, and page 3 lists indices 20 to 24.
        result["pages"] = Json::Int64((total + size - 1) / size);
        result["total"] = Json::Int64(total);
        result["list"] = Json::Value(Json::arrayValue);
        for (int64_t i = (page - 1) * size; i < total && i < page * size; ++i) {
            const StandinNote& note = notes[static_cast<size_t>(i)];
            Json::Value item(Json::objectValue);
            item["id"] = Json::Int64(note.id);
            item["notice"] = note.notice;
            item["content"] = WithStandinAddress(note.content, r);
            item["date"] = Json::Int64(note.date);
            item["readSign"] = note.readSign;
            result["list"].append(item);
        }
        return Reply(Compact(root));
    }

    NotesRouteOptions m_options;  // the messages' read signs change: guarded by m_mutex
    std::mutex m_mutex;
};

}  // namespace

// Ids run consecutively from firstId, titles are numbered from 1, and every third note (i = 2, 5,
// …) starts read. For example, count 4 gives readSign values 0, 0, 1, 0.
std::vector<StandinNote> NotesRouteOptions::DefaultNotes(int64_t firstId, int count,
                                                        const std::string& title) {
    std::vector<StandinNote> notes;
    for (int i = 0; i < count; ++i) {
        StandinNote note;
        note.id = firstId + i;
        note.notice = title + " " + std::to_string(i + 1);
        note.content = "<p>" + title + " " + std::to_string(i + 1) +
                       "</p><p><a href=\"https://example.test/notice\">details</a></p>";
        note.date = kFirstDateMs - i * kDayMs;
        note.readSign = i % 3 == 2 ? 1 : 0;
        notes.push_back(std::move(note));
    }
    return notes;
}

StandinNote NotesRouteOptions::DemoNote() {
    StandinNote note;
    note.id = 999;
    note.notice = "开学通知 Term begins";
    note.content = DemoHtml();
    // The demo note is dated one day after the first default note.
    note.date = kFirstDateMs + kDayMs;
    note.readSign = 0;
    return note;
}

std::string NotesRouteOptions::DemoHtml() {
    // The picture's src starts with the "{standin}" mark, which List replaces with the request's
    // Host address, so it points at the route installed under kDemoPicturePath.
    return "<h2 style=\"color:#c0392b;font-size:28px\">Welcome back</h2>"
           "<p>Homework is due <b>before Friday</b>. 请按时完成作业。</p>"
           "<table border=\"1\" cellpadding=\"6\" style=\"border-collapse:collapse\">"
           "<tr style=\"background:#dfe9f5\"><th>Course</th><th>Time</th></tr>"
           "<tr><td>Mathematics</td><td>Monday 9:00</td></tr>"
           "<tr><td>English</td><td>Tuesday 14:00</td></tr></table>"
           "<p><img src=\"{standin}" + std::string(kDemoPicturePath) +
           "\" width=\"160\" height=\"90\" alt=\"timetable\"></p>";
}

std::string NotesRouteOptions::DemoPicture() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"90\">"
           "<rect width=\"160\" height=\"90\" fill=\"#1f6fd1\"/>"
           "<circle cx=\"80\" cy=\"45\" r=\"30\" fill=\"#f5c518\"/></svg>";
}

void InstallNotesRoutes(StandinServer& server, const NotesRouteOptions& options) {
    // Every message route holds this same shared NotesRoads, so its state lives as long as any of
    // those routes.
    auto roads = std::make_shared<NotesRoads>(options);
    server.SetRoute(kDemoPicturePath, [](const RecordedRequest&) {
        ScriptedReply reply;
        reply.content_type = "image/svg+xml";
        reply.body = NotesRouteOptions::DemoPicture();
        return reply;
    });
    using Handler = ScriptedReply (NotesRoads::*)(const RecordedRequest&);
    const std::pair<const char*, Handler> table[] = {
        {"/uc-api/message/getClassMsg", &NotesRoads::ClassList},
        {"/uc-api/message/getSysMsg", &NotesRoads::SystemList},
        {"/uc-api/message/getMsgCount", &NotesRoads::Count},
        {"/uc-api/message/read", &NotesRoads::Read},
    };
    for (const auto& [path, handler] : table) {
        // The member pointer is copied through an init-capture, because C++17 does not allow
        // capturing a structured binding by name.
        server.SetRoute(path, [roads, handler = handler](const RecordedRequest& request) {
            return ((*roads).*handler)(request);
        });
    }
}

}  // namespace oxla_standin
