// Pictures from the service (avatars, scanned users' pictures) in the signed-in user's picture
// folder: the IM SDK's data folder of the account + "res/" + the MD5 of the address. Addresses
// are fetched only over http and https, with TLS verified, by the IM SDK's resource download.
// Plain functions; any thread. The completion runs on an SDK thread: it must only forward its
// result to the thread that owns the control it concerns.
#pragma once

#include <functional>
#include <string>

namespace oxla_ui {

// The local file of `url` for `account` (UTF-8).
std::string AvatarCachePath(const std::string& account, const std::string& url);

// True for an http:// or https:// address (scheme compared without regard to case) with a
// host; anything else (file:, ftp:, a bare path) is never fetched.
bool IsFetchableAddress(const std::string& url);

using AvatarFetched = std::function<void(int resultCode, const std::string& path)>;

// Starts the download of `url` into the signed-in account's picture folder. False, and the
// completion never runs, when the address is not fetchable or the SDK refused the call.
bool FetchAvatar(const std::string& url, AvatarFetched completion);

}  // namespace oxla_ui
