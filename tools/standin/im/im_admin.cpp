// The IM endpoint's HTTP admin routes under "/__im/", for tests and scripts that drive a
// stand-in in another process. Bodies are JSON; a bad body gets 400 with {"error":...}.
//
//   POST /__im/push        {"account","content","from"}  -> {"delivered":N,"held":B}
//   POST /__im/kick        {"account","reason" (1),"clientType" (1)} -> {"kicked":N}
//   POST /__im/drop        {"account"} (none or "": every connection) -> {"dropped":N}
//   POST /__im/account     {"account","token"} adds or replaces; {"account","remove":true}
//   POST /__im/app-key     {"appKey"}
//   POST /__im/behaviour   {"answerLogins":B,"closeNewConnections":B} (each optional)
//   GET  /__im/logins      {"logins":[{"sequence","appKey","account","code"}...]}
//   GET  /__im/signed-in   {"accounts":[...]}

#include <json/json.h>

#include <memory>

#include "im_endpoint_state.h"
#include "jsonsafe/parse.h"

namespace oxla_standin {
namespace {

constexpr char kJson[] = "application/json; charset=utf-8";

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

void Reply(httplib::Response& res, const Json::Value& value) {
    res.status = 200;
    res.set_content(Compact(value), kJson);
}

void BadRequest(httplib::Response& res, const std::string& error) {
    Json::Value value(Json::objectValue);
    value["error"] = error;
    res.status = 400;
    res.set_content(Compact(value), kJson);
}

// The request's body as a JSON object; an empty body is an empty object.
bool Body(const httplib::Request& req, httplib::Response& res, Json::Value* body) {
    if (req.body.empty()) {
        *body = Json::Value(Json::objectValue);
        return true;
    }
    if (!jsonsafe::Parse(req.body, body) || !body->isObject()) {
        BadRequest(res, "the body is not a JSON object");
        return false;
    }
    return true;
}

// A text member; false (with the 400 reply) when it is missing or not a text and required.
bool TextOf(const Json::Value& body, const char* key, bool required, httplib::Response& res,
            std::string* out) {
    const Json::Value& value = body[key];
    if (value.isString()) {
        *out = value.asString();
        return true;
    }
    if (value.isNull() && !required) {
        return true;
    }
    BadRequest(res, std::string("\"") + key + "\" must be a text");
    return false;
}

bool IntOf(const Json::Value& body, const char* key, httplib::Response& res, int* out) {
    const Json::Value& value = body[key];
    if (value.isNull()) {
        return true;
    }
    if (!value.isInt()) {
        BadRequest(res, std::string("\"") + key + "\" must be an integer");
        return false;
    }
    *out = value.asInt();
    return true;
}

}  // namespace

void ImEndpointState::InstallAdminRoutes(httplib::Server& server) {
    server.Post("/__im/push", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string account;
        std::string content;
        std::string from = "system";
        if (!Body(req, res, &body) || !TextOf(body, "account", true, res, &account) ||
            !TextOf(body, "content", true, res, &content) ||
            !TextOf(body, "from", false, res, &from)) {
            return;
        }
        const ImPushResult result = Push(account, content, from);
        Json::Value reply(Json::objectValue);
        reply["delivered"] = static_cast<Json::UInt64>(result.delivered);
        reply["held"] = result.held;
        Reply(res, reply);
    });
    server.Post("/__im/kick", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string account;
        int reason = 1;
        int client_type = 1;
        if (!Body(req, res, &body) || !TextOf(body, "account", true, res, &account) ||
            !IntOf(body, "reason", res, &reason) || !IntOf(body, "clientType", res, &client_type)) {
            return;
        }
        Json::Value reply(Json::objectValue);
        reply["kicked"] = static_cast<Json::UInt64>(Kick(account, reason, client_type));
        Reply(res, reply);
    });
    server.Post("/__im/drop", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string account;
        if (!Body(req, res, &body) || !TextOf(body, "account", false, res, &account)) {
            return;
        }
        Json::Value reply(Json::objectValue);
        reply["dropped"] = static_cast<Json::UInt64>(Drop(account));
        Reply(res, reply);
    });
    server.Post("/__im/account", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string account;
        std::string token;
        if (!Body(req, res, &body) || !TextOf(body, "account", true, res, &account)) {
            return;
        }
        if (body["remove"].isBool() && body["remove"].asBool()) {
            RemoveAccount(account);
        } else {
            if (!TextOf(body, "token", true, res, &token)) {
                return;
            }
            SetAccount(account, token);
        }
        Reply(res, Json::Value(Json::objectValue));
    });
    server.Post("/__im/app-key", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        std::string app_key;
        if (!Body(req, res, &body) || !TextOf(body, "appKey", true, res, &app_key)) {
            return;
        }
        SetAppKey(app_key);
        Reply(res, Json::Value(Json::objectValue));
    });
    server.Post("/__im/behaviour", [this](const httplib::Request& req, httplib::Response& res) {
        Json::Value body;
        if (!Body(req, res, &body)) {
            return;
        }
        for (const char* key : {"answerLogins", "closeNewConnections"}) {
            if (!body[key].isNull() && !body[key].isBool()) {
                BadRequest(res, std::string("\"") + key + "\" must be true or false");
                return;
            }
        }
        if (body["answerLogins"].isBool()) {
            SetAnswerLogins(body["answerLogins"].asBool());
        }
        if (body["closeNewConnections"].isBool()) {
            SetCloseNewConnections(body["closeNewConnections"].asBool());
        }
        Reply(res, Json::Value(Json::objectValue));
    });
    server.Get("/__im/logins", [this](const httplib::Request&, httplib::Response& res) {
        Json::Value list(Json::arrayValue);
        for (const ImLoginRecord& login : Logins()) {
            Json::Value item(Json::objectValue);
            item["sequence"] = static_cast<Json::UInt64>(login.sequence);
            item["appKey"] = login.app_key;
            item["account"] = login.account;
            item["code"] = login.code;
            list.append(item);
        }
        Json::Value reply(Json::objectValue);
        reply["logins"] = list;
        Reply(res, reply);
    });
    server.Get("/__im/signed-in", [this](const httplib::Request&, httplib::Response& res) {
        Json::Value list(Json::arrayValue);
        for (const std::string& account : SignedIn()) {
            list.append(account);
        }
        Json::Value reply(Json::objectValue);
        reply["accounts"] = list;
        Reply(res, reply);
    });
}

}  // namespace oxla_standin
