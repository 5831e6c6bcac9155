// The sign-in routes.
#include "signin_password_routes.h"

#include <json/value.h>
#include <json/writer.h>

#include <map>
#include <memory>

#include "form_signature.h"
#include "im/im_endpoint.h"
#include "signin_code_routes.h"

namespace oxla_standin {

namespace {

// Reads only the body. `start <= size` also visits an empty last piece, which is skipped for lack
// of "=". emplace keeps the first of a repeated key, so "m=1&m=2" gives m=1. Unlike the code
// routes' parser, "signature" is kept.
std::map<std::string, std::string> FormFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string piece = body.substr(start, end - start);
        const size_t equals = piece.find('=');
        if (equals != std::string::npos) {
            fields.emplace(FormDecode(piece.substr(0, equals)), FormDecode(piece.substr(equals + 1)));
        }
        start = end + 1;
    }
    return fields;
}

ScriptedReply JsonReply(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    ScriptedReply reply;
    reply.body = Json::writeString(builder, value);
    return reply;
}

// Sign-on replies carry a string "status"; the user API and the statistic use a numeric "code".
ScriptedReply Status(const char* status, const char* message) {
    Json::Value value;
    value["status"] = status;
    value["message"] = message;
    return JsonReply(value);
}

ScriptedReply Code(int code, const char* message) {
    Json::Value value;
    value["code"] = code;
    value["message"] = message;
    return JsonReply(value);
}

class SignInRoutes {
public:
    explicit SignInRoutes(std::vector<SignInAccount> accounts) : m_accounts(std::move(accounts)) {}

    ScriptedReply SignOn(const RecordedRequest& request) const {
        const auto fields = FormFields(request.body);
        // An absent "m" is empty, and ByMobile never matches an empty number, so it gets 400.
        const SignInAccount* account = ByMobile(Field(fields, "m"));
        if (account == nullptr) {
            return Status("400", "账号不存在");
        }
        if (Field(fields, "p") != account->password) {
            return Status("500", "账号或密码错误");
        }
        // An account with asksFirst set stops after the password check and gets no ticket.
        if (!account->asksFirst.empty()) {
            Json::Value asks;
            asks["status"] = account->asksFirst;
            // "202" gets the binding message; any other non-empty value gets the SMS-code message.
            asks["message"] = account->asksFirst == "202" ? "请绑定手机" : "请输入短信验证码";
            // The session comes from default-constructed options. It only matches code routes
            // installed with the default session_id.
            asks["sessionId"] = SignInCodeRouteOptions{}.session_id;
            return JsonReply(asks);
        }
        Json::Value value;
        value["status"] = "200";
        value["message"] = "登录成功";
        value["ticket"] = account->ticket;
        value["data"]["appKey"] = account->imAppKey;
        value["data"]["token"] = account->imToken;
        value["data"]["account"] = account->imAccount;
        return JsonReply(value);
    }

    ScriptedReply UserDetail(const RecordedRequest& request) const {
        // The ticket is taken from the "d_t" cookie; an empty ticket never matches an account.
        const SignInAccount* account = ByTicket(request.Cookie("d_t"));
        if (account == nullptr) {
            return Code(300, "登录已过期");
        }
        Json::Value value;
        value["code"] = 200;
        value["message"] = "success";
        Json::Value& result = value["result"];
        // The cast makes jsoncpp store the 64-bit id as an integer.
        result["id"] = static_cast<Json::Int64>(account->userId);
        result["username"] = account->userName;
        result["vip"] = 1;
        result["mobile"] = account->mobile;
        result["sid"] = "standin-sid-" + std::to_string(account->userId);
        // Derived from the id: 10001 gives "/avatar/10001.png".
        result["picUrl"] = "/avatar/" + std::to_string(account->userId) + ".png";
        result["sign"] = "每天进步一点点";
        return JsonReply(value);
    }

    ScriptedReply MemberLevel(const RecordedRequest& request) const {
        if (ByTicket(request.Cookie("d_t")) == nullptr) {
            return Code(300, "登录已过期");
        }
        Json::Value value;
        value["code"] = 200;
        value["message"] = "success";
        value["result"]["level"] = 1;
        value["result"]["levelName"] = "普通会员";
        value["result"]["levelIcon"] = "/level/1.png";
        return JsonReply(value);
    }

    ScriptedReply TrackLogin(const RecordedRequest& request) const {
        const std::string userId = Field(FormFields(request.body), "userId");
        for (const SignInAccount& account : m_accounts) {
            // The id is compared as decimal text, so "10001" matches but "010001" does not.
            if (std::to_string(account.userId) == userId) {
                return Code(200, "success");
            }
        }
        return Code(400, "unknown user");
    }

private:
    // Looks up without inserting, which the const map requires; an absent key gives an empty
    // string.
    static std::string Field(const std::map<std::string, std::string>& fields, const char* key) {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    // The first account with that number wins.
    const SignInAccount* ByMobile(const std::string& mobile) const {
        for (const SignInAccount& account : m_accounts) {
            if (!mobile.empty() && account.mobile == mobile) {
                return &account;
            }
        }
        return nullptr;
    }
    const SignInAccount* ByTicket(const std::string& ticket) const {
        for (const SignInAccount& account : m_accounts) {
            if (!ticket.empty() && account.ticket == ticket) {
                return &account;
            }
        }
        return nullptr;
    }

    // Never changed after construction, so the returned pointers stay valid and the object can be
    // shared as const.
    const std::vector<SignInAccount> m_accounts;
};

}  // namespace

std::vector<SignInAccount> DefaultSignInAccounts() {
    SignInAccount account;
    account.mobile = "13800000001";
    account.password = "Oxla#10001";
    account.ticket = "standin-ticket-10001";
    account.userId = 10001;
    account.userName = "奥啦测试学员";
    account.imAccount = kDefaultImAccount;
    account.imToken = kDefaultImToken;
    account.imAppKey = kDefaultImAppKey;
    return {account};
}

void InstallPasswordSignInRoutes(StandinServer& server, std::vector<SignInAccount> accounts) {
    // All four lambdas capture this one read-only object.
    auto routes = std::make_shared<const SignInRoutes>(std::move(accounts));
    server.SetRoute("/sso/pc/pc-lg", [routes](const RecordedRequest& r) { return routes->SignOn(r); });
    server.SetRoute("/uc-api/user/detail",
                    [routes](const RecordedRequest& r) { return routes->UserDetail(r); });
    server.SetRoute("/uc-api/user/getUserMemberLevel",
                    [routes](const RecordedRequest& r) { return routes->MemberLevel(r); });
    server.SetRoute("/tongji/trackLogin/add",
                    [routes](const RecordedRequest& r) { return routes->TrackLogin(r); });
}

}  // namespace oxla_standin
