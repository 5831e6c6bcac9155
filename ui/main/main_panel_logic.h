// The main panel's decisions as plain functions over plain values: the texts it shows, where
// it stands and how it docks and slides, the member-level badge's address, what a received IM
// message or a kick-out means, the sign-out request and the menu commands. Stateless; any
// thread. The panel window (main_chat_win.h) only maps them onto its controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win32/types.h"

namespace oxla_main {

// Messages of the panel (WM_USER is 1024).
inline constexpr UINT WM_PANEL_SHOWN = 1044;   // the slide-down reached y 0
inline constexpr UINT WM_PANEL_HIDDEN = 1045;  // the slide-up reached kHiddenTop
inline constexpr UINT WM_QUITSYSTEM = 1046;    // logged only
inline constexpr UINT WM_SYSSET_CLOSED = 1053;
inline constexpr UINT WM_MAIN_CHAT_NOTIFY = 1135;  // lParam: an HttpResultMsg

// Timers of the panel window.
inline constexpr UINT_PTR kSlideUpTimer = 1;
inline constexpr UINT_PTR kSlideDownTimer = 2;
inline constexpr UINT_PTR kLogoutGuardTimer = 3;
inline constexpr UINT kSlideIntervalMs = 50;
// The IM sign-out is waited for this long at quit; then the client quits without its answer.
inline constexpr UINT kLogoutGuardMs = 5000;

inline constexpr int kPanelWidth = 300;
inline constexpr int kPanelHeight = 700;
inline constexpr int kHiddenTop = -698;  // 2 pixels stay visible
inline constexpr int kSlideStep = 100;

// The name label: the trimmed name, or "奥啦学员" when that is empty.
std::wstring PanelUserName(const std::string& userName);
// The signature: the user's text, or "在奥啦，重塑你的职业未来" when empty.
std::wstring PanelSignature(const std::string& sign);
// Where the hand-over places the panel: 50 pixels from the screen's right edge, y 50.
POINT PanelStartPosition(int screenWidth, int panelWidth);

// The docking flags.
struct DockState {
    bool dockAllowed = true;
    bool dragging = false;
    bool shown = true;
    bool slideDownArmed = false;
};

// One tick of a slide: the next top and whether the slide ended there.
struct SlideStep {
    int top = 0;
    bool finished = false;
};
SlideStep NextSlideUp(int top);
SlideStep NextSlideDown(int top);
// A caption drag released with the top at or above the screen's top edge docks at y 0.
bool SnapsToTop(int top);
// The mouse left the panel: slide up only when docked, shown, allowed and the cursor is out.
bool ShouldSlideUp(const DockState& state, bool cursorInside, int top);

// The member-level request's address: ucApiDomain + "user/getUserMemberLevel".
std::string MemberLevelUrl(const std::string& ucApiBase);
// "levelIcon" with every "///" and then every "//" made "/".
std::string NormalizeLevelIcon(std::string icon);
// The badge's address: base + "/" + icon, or base + icon when the icon starts with "/".
std::string LevelIconUrl(const std::string& pictureBase, const std::string& icon);
// The badge's address from the member-level reply; empty when the reply is not a JSON object
// with the number 200 as "code", an object "result" and a non-empty text "levelIcon".
std::string ParseMemberLevelReply(std::string_view reply, const std::string& pictureBase);

// What a received IM message asks for.
struct ReceivedMessageDecision {
    bool forcedOut = false;  // "res" "logout" or "uppwd" for the signed-in user's ticket
    std::wstring message;    // the decoded "msg" to show
};
// `content` as the endpoint sent it (percent-encoded JSON). A message for another ticket, of
// another "res", empty after decoding or not a JSON object decides nothing. An empty ticket
// never matches.
ReceivedMessageDecision DecideReceivedMessage(const std::string& content,
                                              const std::string& ticket);
// Only a kick-out for a sign-in elsewhere (reason 1) ends the client.
bool KickOutEndsClient(int kickReason);
// The automatic re-login brought the channel back: code 200 with the relogin flag.
bool ReloginRestoresChannel(int code, bool relogin);

// The sign-on service's sign-out: ssoDomain + "pc/pc-lo" with "ticket=" ticket "&source=pc".
std::string SignOutUrl(const std::string& ssoBase);
std::string SignOutParams(const std::string& ticket);
// The answer community's page for a sku: bangDomain + "duiba/sku/" + sku.
std::string AnswerCommunityUrl(const std::string& bangBase, int32_t sku);
// The fixed pages of the menu.
std::string HelpPageUrl();
std::string ComplaintPageUrl(const std::string& websiteBase);
std::string CertificatesPageUrl(const std::string& websiteBase);

// The tray menu's sound item.
std::wstring SoundMenuText(bool soundOn);

// The class window's tab of a panel button (main_btn_date 0 ... main_btn_down 3), -1 for
// other names.
int ClassTabOfButton(std::wstring_view name);

// The commands of the panel's and the tray's menus.
enum class PanelCommand {
    kNone,
    kChangeUser,    // menu_change
    kSettings,      // menu_sysset, menu_try_syset
    kHelp,          // menu_help
    kFeedback,      // menu_feedback
    kAbout,         // menu_aboutus
    kCertificates,  // menu_publicity_of_qualification_certificate
    kQuit,          // menu_quit, menu_try_out
    kShowPanel,     // menu_try_home
    kToggleSound,   // menu_try_unmusic
};
PanelCommand CommandOfMenuItem(std::wstring_view name);

}  // namespace oxla_main
