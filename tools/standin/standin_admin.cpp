// The stand-in's control routes under "/__standin/": the same controls as the library API,
// for tests and scripts that drive a stand-in in another process. Bodies are JSON.
//
//   GET  /__standin/requests        {"requests":[...]} the recorded requests kept
//   POST /__standin/requests/clear  forget the recorded requests
//   POST /__standin/reply           {"path","status","body","contentType","headers":{},"delayMs"}
//                                   (delayMs and throttleIntervalMs at most 3600000)
//   POST /__standin/file            {"path","content" or "contentBase64","contentType"}
//   POST /__standin/behaviour       {"path","reply":"none|ignore-range|not-found|server-error|
//                                    zero-length","chunked","stall","stallAtByte",
//                                    "resetAfterBytes","throttleBytes","throttleIntervalMs"}
//   POST /__standin/release         {"path"} opens the path's stall
//   POST /__standin/tick            {"count"} (default 1)
//   GET  /__standin/transfers       {"open","peak","tickWaiters"}
//   GET  /__standin/addresses       the nineteen local service addresses by key
//   POST /__standin/reset           Reset()

#include <json/json.h>

#include <memory>

#include "jsonsafe/parse.h"

#include "service_addresses.h"
#include "standin_server_state.h"
#include "win32/utf16.h"

namespace oxla_standin {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out.push_back(kBase64Alphabet[(v >> 18) & 63]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string* out) {
    out->clear();
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        const char* at = std::char_traits<char>::find(kBase64Alphabet, 64, c);
        if (at == nullptr) {
            return false;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(at - kBase64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    std::wstring wide;
    return win32::Utf8ToUtf16(text, wide);
}

std::string WriteJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

bool ParseJson(const std::string& text, Json::Value* value, std::string* error) {
    if (!jsonsafe::Parse(text, value, error)) {
        return false;
    }
    if (!value->isObject()) {
        *error = "the body is not a JSON object";
        return false;
    }
    return true;
}

Json::Value FieldsToJson(const std::vector<HeaderField>& fields) {
    Json::Value list(Json::arrayValue);
    for (const HeaderField& field : fields) {
        Json::Value item(Json::objectValue);
        item["name"] = field.name;
        item["value"] = field.value;
        list.append(item);
    }
    return list;
}

Json::Value RequestToJson(const RecordedRequest& request) {
    Json::Value item(Json::objectValue);
    item["sequence"] = Json::UInt64(request.sequence);
    item["method"] = request.method;
    item["target"] = request.target;
    item["path"] = request.path;
    item["query"] = request.query;
    item["service"] = request.service;
    item["headers"] = FieldsToJson(request.headers);
    item["cookies"] = FieldsToJson(request.cookies);
    if (IsValidUtf8(request.body)) {
        item["body"] = request.body;
    }
    item["bodySize"] = Json::UInt64(request.body_size);
    item["bodyBase64"] = Base64Encode(request.body);
    item["signature"] = SignatureVerdictName(request.signature);
    item["signatureRequired"] = request.signature_required;
    item["rejected"] = request.rejected;
    return item;
}

// A non-negative integer member, or `fallback` when absent; false for another type.
bool ReadCount(const Json::Value& object, const char* name, uint64_t fallback, uint64_t* out,
               std::string* error) {
    const Json::Value& member = object[name];
    if (member.isNull()) {
        *out = fallback;
        return true;
    }
    if (!member.isIntegral() || (member.isInt64() && member.asInt64() < 0)) {
        *error = std::string("\"") + name + "\" must be a non-negative integer";
        return false;
    }
    *out = member.asUInt64();
    return true;
}

// A wait in milliseconds: a count no longer than kMaxReplyWait (a larger one would overflow
// the clock's arithmetic and end the wait at once).
bool ReadWait(const Json::Value& object, const char* name, std::chrono::milliseconds* out,
              std::string* error) {
    uint64_t ms = 0;
    if (!ReadCount(object, name, 0, &ms, error)) {
        return false;
    }
    if (ms > static_cast<uint64_t>(kMaxReplyWait.count())) {
        *error = std::string("\"") + name + "\" must be at most " +
                 std::to_string(kMaxReplyWait.count());
        return false;
    }
    *out = std::chrono::milliseconds(ms);
    return true;
}

bool ReadPath(const Json::Value& object, std::string* path, std::string* error) {
    if (!object["path"].isString() || object["path"].asString().empty() ||
        object["path"].asString().front() != '/') {
        *error = "\"path\" must be a text beginning with \"/\"";
        return false;
    }
    *path = object["path"].asString();
    return true;
}

bool ParseReply(const Json::Value& object, ScriptedReply* reply, std::string* error) {
    uint64_t status = 200;
    if (!ReadCount(object, "status", 200, &status, error) ||
        !ReadWait(object, "delayMs", &reply->delay, error)) {
        return false;
    }
    if (status < 100 || status > 599) {
        *error = "\"status\" must be 100 to 599";
        return false;
    }
    reply->status = static_cast<int>(status);
    const Json::Value& body = object["body"];
    if (body.isString()) {
        reply->body = body.asString();
    } else if (!body.isNull()) {
        reply->body = WriteJson(body);  // a JSON reply may be given as JSON
    }
    if (object["contentType"].isString()) {
        reply->content_type = object["contentType"].asString();
    }
    const Json::Value& headers = object["headers"];
    if (headers.isObject()) {
        for (const std::string& name : headers.getMemberNames()) {
            reply->headers.push_back({name, headers[name].asString()});
        }
    }
    return true;
}

bool ParseBehaviour(const Json::Value& object, PathBehaviour* behaviour, std::string* error) {
    const std::string reply = object["reply"].isString() ? object["reply"].asString() : "none";
    if (reply == "none") {
        behaviour->reply = ReplyOverride::kNone;
    } else if (reply == "ignore-range") {
        behaviour->reply = ReplyOverride::kIgnoreRange;
    } else if (reply == "not-found") {
        behaviour->reply = ReplyOverride::kNotFound;
    } else if (reply == "server-error") {
        behaviour->reply = ReplyOverride::kServerError;
    } else if (reply == "zero-length") {
        behaviour->reply = ReplyOverride::kZeroLength;
    } else {
        *error = "unknown \"reply\": " + reply;
        return false;
    }
    behaviour->chunked = object["chunked"].asBool();
    behaviour->stall = object["stall"].asBool();
    uint64_t stall_at = 0;
    uint64_t throttle = 0;
    if (!ReadCount(object, "stallAtByte", 0, &stall_at, error) ||
        !ReadCount(object, "throttleBytes", 0, &throttle, error) ||
        !ReadWait(object, "throttleIntervalMs", &behaviour->throttle_interval, error)) {
        return false;
    }
    behaviour->stall_at_byte = stall_at;
    behaviour->throttle_bytes = throttle;
    if (!object["resetAfterBytes"].isNull()) {
        uint64_t reset = 0;
        if (!ReadCount(object, "resetAfterBytes", 0, &reset, error)) {
            return false;
        }
        behaviour->reset_after_bytes = reset;
    }
    return true;
}

void Answer(httplib::Response& res, int status, const Json::Value& value) {
    res.status = status;
    res.set_content(WriteJson(value), "application/json; charset=utf-8");
}

void AnswerError(httplib::Response& res, int status, const std::string& error) {
    Json::Value value(Json::objectValue);
    value["error"] = error;
    Answer(res, status, value);
}

void AnswerOk(httplib::Response& res) {
    Json::Value value(Json::objectValue);
    value["ok"] = true;
    Answer(res, 200, value);
}

}  // namespace

void StandinServerState::HandleAdmin(const httplib::Request& req, httplib::Response& res,
                                      const std::string& normalized) {
    try {
        HandleAdminRoute(req, res, normalized);
    } catch (const Json::Exception& e) {
        // A member of the wrong type (a text where a flag belongs, ...).
        AnswerError(res, 400, std::string("bad request: ") + e.what());
    }
}

void StandinServerState::HandleAdminRoute(const httplib::Request& req, httplib::Response& res,
                                           const std::string& normalized) {
    const std::string route = normalized.substr(std::string_view(kAdminPrefix).size());
    const bool get = req.method == "GET" || req.method == "HEAD";
    const bool post = req.method == "POST";

    if (get && route == "requests") {
        Json::Value list(Json::arrayValue);
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const RecordedRequest& request : requests) {
                list.append(RequestToJson(request));
            }
        }
        Json::Value value(Json::objectValue);
        value["requests"] = list;
        Answer(res, 200, value);
        return;
    }
    if (get && route == "transfers") {
        Json::Value value(Json::objectValue);
        std::lock_guard<std::mutex> lock(mutex);
        value["open"] = Json::UInt64(open_transfers);
        value["peak"] = Json::UInt64(peak_open_transfers);
        value["tickWaiters"] = Json::UInt64(tick_waiters);
        Answer(res, 200, value);
        return;
    }
    if (get && route == "addresses") {
        Json::Value value(Json::objectValue);
        const std::string base = BaseUrl();
        for (const oxla_standin::ServiceAddress& address : ServiceAddresses()) {
            value[address.key] = LocalServiceAddress(address.key, base);
        }
        Answer(res, 200, value);
        return;
    }
    if (!post) {
        AnswerError(res, 404, "unknown control route: " + req.method + " " + normalized);
        return;
    }

    if (route == "requests/clear") {
        std::lock_guard<std::mutex> lock(mutex);
        requests.clear();
        recorded = 0;
        AnswerOk(res);
        return;
    }
    if (route == "reset") {
        Reset();
        AnswerOk(res);
        return;
    }

    Json::Value body;
    std::string error;
    if (!ParseJson(req.body.empty() ? std::string("{}") : req.body, &body, &error)) {
        AnswerError(res, 400, "bad JSON: " + error);
        return;
    }
    if (route == "tick") {
        uint64_t count = 1;
        if (!ReadCount(body, "count", 1, &count, &error)) {
            AnswerError(res, 400, error);
            return;
        }
        Tick(count);
        AnswerOk(res);
        return;
    }
    std::string path;
    if (route != "reply" && route != "file" && route != "behaviour" && route != "release") {
        AnswerError(res, 404, "unknown control route: POST " + normalized);
        return;
    }
    if (!ReadPath(body, &path, &error)) {
        AnswerError(res, 400, error);
        return;
    }
    if (route == "reply") {
        ScriptedReply reply;
        if (!ParseReply(body, &reply, &error)) {
            AnswerError(res, 400, error);
            return;
        }
        SetReply(path, std::move(reply));
    } else if (route == "file") {
        std::string content;
        if (body["contentBase64"].isString()) {
            if (!Base64Decode(body["contentBase64"].asString(), &content)) {
                AnswerError(res, 400, "\"contentBase64\" is not Base64");
                return;
            }
        } else {
            content = body["content"].asString();
        }
        AddFile(path, std::move(content),
                body["contentType"].isString() ? body["contentType"].asString()
                                               : std::string("application/octet-stream"));
    } else if (route == "behaviour") {
        PathBehaviour behaviour;
        if (!ParseBehaviour(body, &behaviour, &error)) {
            AnswerError(res, 400, error);
            return;
        }
        SetBehaviour(path, behaviour);
    } else {  // release
        ReleaseStall(path);
    }
    AnswerOk(res);
}

}  // namespace oxla_standin
