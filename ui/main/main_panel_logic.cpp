// The main panel's decisions.
#include "main_panel_logic.h"

#include <json/json.h>

#include "app/base_util.h"
#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"
#include "app/request_signing.h"
#include "win32/utf16.h"

namespace oxla_main {

std::wstring PanelUserName(const std::string& userName) {
    std::string name = userName;
    StringTrim(name);
    return name.empty() ? std::wstring(L"奥啦学员") : win32::Utf8ToUtf16Lenient(name);
}

std::wstring PanelSignature(const std::string& sign) {
    return sign.empty() ? std::wstring(L"在奥啦，重塑你的职业未来")
                        : win32::Utf8ToUtf16Lenient(sign);
}

POINT PanelStartPosition(int screenWidth, int panelWidth) {
    return POINT{screenWidth - panelWidth - 50, 50};
}

SlideStep NextSlideUp(int top) {
    if (top - kSlideStep > kHiddenTop) {
        return {top - kSlideStep, false};
    }
    return {kHiddenTop, true};
}

SlideStep NextSlideDown(int top) {
    if (top + kSlideStep < 0) {
        return {top + kSlideStep, false};
    }
    return {0, true};
}

bool SnapsToTop(int top) {
    return top <= 0;
}

bool ShouldSlideUp(const DockState& state, bool cursorInside, int top) {
    return state.shown && state.dockAllowed && !cursorInside && top <= 0;
}

std::string MemberLevelUrl(const std::string& ucApiBase) {
    return ucApiBase + "user/getUserMemberLevel";
}

std::string NormalizeLevelIcon(std::string icon) {
    StringReplaceAll("///", "/", icon);
    StringReplaceAll("//", "/", icon);
    return icon;
}

std::string LevelIconUrl(const std::string& pictureBase, const std::string& icon) {
    if (!icon.empty() && icon[0] == '/') {
        return pictureBase + icon;
    }
    return pictureBase + "/" + icon;
}

std::string ParseMemberLevelReply(std::string_view reply, const std::string& pictureBase) {
    Json::Value root;
    if (!jsonsafe::Parse(reply, &root) || !root.isObject()) {
        return {};
    }
    const Json::Value& code = root["code"];
    if (!code.isNumeric() || code.asDouble() != 200.0 || !root["result"].isObject()) {
        return {};
    }
    const std::string icon = jsonsafe::GetText(root["result"], "levelIcon");
    if (icon.empty()) {
        return {};
    }
    return LevelIconUrl(pictureBase, NormalizeLevelIcon(icon));
}

ReceivedMessageDecision DecideReceivedMessage(const std::string& content,
                                              const std::string& ticket) {
    ReceivedMessageDecision decision;
    const std::string decoded = UrlDecode(content);
    if (decoded.empty()) {
        return decision;
    }
    Json::Value root;
    if (!jsonsafe::Parse(decoded, &root) || !root.isObject()) {
        return decision;
    }
    const std::string res = jsonsafe::GetText(root, "res");
    if (res != "logout" && res != "uppwd") {
        return decision;
    }
    const std::string logoutTicket = jsonsafe::GetText(root, "logoutTicket");
    // An empty ticket on either side is no match: a message without one must not end a
    // client that has none.
    if (ticket.empty() || logoutTicket != ticket) {
        return decision;
    }
    decision.forcedOut = true;
    decision.message = win32::Utf8ToUtf16Lenient(UrlDecode(jsonsafe::GetText(root, "msg")));
    return decision;
}

bool KickOutEndsClient(int kickReason) {
    return kickReason == 1;
}

bool ReloginRestoresChannel(int code, bool relogin) {
    return code == 200 && relogin;
}

std::string SignOutUrl(const std::string& ssoBase) {
    return ssoBase + "pc/pc-lo";
}

std::string SignOutParams(const std::string& ticket) {
    return "ticket=" + ticket + "&source=pc";
}

std::string AnswerCommunityUrl(const std::string& bangBase, int32_t sku) {
    return bangBase + "duiba/sku/" + std::to_string(sku);
}

std::string HelpPageUrl() {
    return "https://help.oxla.example/pc/guide.html";
}

std::string ComplaintPageUrl(const std::string& websiteBase) {
    return websiteBase + "complain";
}

std::string CertificatesPageUrl(const std::string& websiteBase) {
    return websiteBase + "certificates";
}

std::wstring SoundMenuText(bool soundOn) {
    return soundOn ? L"关闭声音" : L"打开声音";
}

int ClassTabOfButton(std::wstring_view name) {
    if (name == L"main_btn_date") return 0;
    if (name == L"main_btn_class") return 1;
    if (name == L"main_btn_video") return 2;
    if (name == L"main_btn_down") return 3;
    return -1;
}

PanelCommand CommandOfMenuItem(std::wstring_view name) {
    struct Entry {
        std::wstring_view name;
        PanelCommand command;
    };
    static constexpr Entry kTable[] = {
        {L"menu_change", PanelCommand::kChangeUser},
        {L"menu_sysset", PanelCommand::kSettings},
        {L"menu_try_syset", PanelCommand::kSettings},
        {L"menu_help", PanelCommand::kHelp},
        {L"menu_feedback", PanelCommand::kFeedback},
        {L"menu_aboutus", PanelCommand::kAbout},
        {L"menu_publicity_of_qualification_certificate", PanelCommand::kCertificates},
        {L"menu_quit", PanelCommand::kQuit},
        {L"menu_try_out", PanelCommand::kQuit},
        {L"menu_try_home", PanelCommand::kShowPanel},
        {L"menu_try_unmusic", PanelCommand::kToggleSound},
    };
    for (const Entry& entry : kTable) {
        if (entry.name == name) {
            return entry.command;
        }
    }
    return PanelCommand::kNone;
}

}  // namespace oxla_main
