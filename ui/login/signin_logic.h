// The sign-in window's logic: request builders, reply parsers and state decisions as plain
// functions over the records of signin_records.h, so tests call them directly and the window
// only maps their results onto controls. Any thread; nothing here logs a secret.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "signin_records.h"

namespace oxla_signin {

// The text without the space characters (code 32 only) at both ends.
std::string TrimSpaces(std::string_view text);

// The sign-on form's signed body for (account, password), both trimmed of spaces first:
// "m=", "p=", "source=pc" signed over the exact password.
std::string BuildSignOnBody(const std::string& account, const std::string& password);
// ssoDomain + "pc/pc-lg".
std::string SignOnUrl();

SignOnOutcome ParseSignOnReply(bool ok, int responseCode, const std::string& reply);

// ucApiDomain + "user/detail".
std::string UserDetailUrl();
UserDetailOutcome ParseUserDetailReply(bool ok, int responseCode, const std::string& reply,
                                       const UserDetailInputs& inputs);

// The sign-in statistic: its parameters and its address.
std::string TrackLoginParams(const std::string& userId);
std::string TrackLoginUrl();

ImLoginAction DecideImLogin(int resultCode, int loginStep);

// The account form's keyboard order: the account, the password, the two check boxes, 登  录.
inline constexpr int kTabStops = 5;
// The stop Tab (or Shift+Tab, `backward`) moves to from stop `from` (0 to kTabStops - 1, or -1
// for none), skipping the stops `usable` says no to (hidden or disabled); wraps round at both
// ends. -1 when no stop is usable.
int NextTabStop(int from, bool backward, const bool (&usable)[kTabStops]);
// The field the form starts in: the password when the account is filled in from a saved user,
// else the account (0 the account, 1 the password).
int FirstFocusStop(bool accountFilled);

// The wait before IM re-sign-in attempt `attempt` (0 for the first): 5 s, doubling, at most
// 5 min.
uint32_t ReloginDelayMs(uint32_t attempt);
inline constexpr uint32_t kReloginFirstDelayMs = 5000;
inline constexpr uint32_t kReloginMaxDelayMs = 300000;

// "\"&\" is not allowed in an account": the text without its "&" characters and where the
// first one was (npos when there was none).
std::pair<std::wstring, size_t> RemoveAmpersands(const std::wstring& text);

// Wipes a secret held in a string (the bytes are overwritten before the string is emptied).
void WipeSecret(std::string& secret);

}  // namespace oxla_signin
