// Text and file helpers of the download object: trimming, the query encoding of sign-in
// values, the sign-in address, the track id and the preparation of the output file.
// Internal to qvsdk. Pure or file-system functions; any thread.
#pragma once

#include <string>

namespace qvsdk {

// Without the leading and trailing bytes of value 0x20 or below; null gives "". A text made
// only of such bytes comes back unchanged.
std::string TrimSpaces(const char* text);

// Query encoding of a UTF-8 text: letters, digits and "." are kept, white space becomes "+",
// every other byte "%XX" (upper case), so multi-byte characters stay valid UTF-8 escapes.
std::string UrlEncodeUtf8(const std::string& text);

// True for a host name or address with an optional ":port" (letters, digits, ".", "-", "_",
// ":", "[", "]"): nothing that could move the request elsewhere ("/", "@", "?", "#", blanks).
bool IsPlainHost(const std::string& domain);

struct SignInQuery {
    std::string scheme = "https";
    std::string domain;
    int serviceType = 0;
    std::string vodId;
    bool isVodId = false;
    std::string loginName, loginPassword, vodPassword, nickName, k, device, userId;
};
// The sign-in address. With `masked` the two passwords show as "******" (for the log).
std::string BuildSignInUrl(const SignInQuery& query, bool masked);

// "0x" and the address in hexadecimal (log lines).
std::string HexAddress(const void* object);

// A new random (version 4) UUID in its 36-character lower-case text form.
std::string CreateTrackId();

// Makes every missing folder of `path`. False when one cannot be made.
bool CreateDirectoryPath(const std::string& path);

// Readies the output path, where only a whole package is put (renamed there at the finish):
// false when `path` names a folder, or what else has the name cannot be removed, or its folder
// cannot be made or written; the missing parent folders are made. No file is made: a download
// that never finishes leaves nothing there.
bool PrepareLocalFile(const std::string& path);

}  // namespace qvsdk
