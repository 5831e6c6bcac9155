// Signing of service parameters (sorted "key=value" pieces digested with the signing salt), the
// MD5 text, and the URL encoders and decoder the request builders use. Stateless free functions;
// any thread (they read only the salt setting of client_secrets.h). Texts are byte texts (UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string GetStringMd5(std::string_view text);
// The same, taking its argument by value (kept for the callers that hand over a temporary).
std::string GetStringMd5Copy(std::string text);

// The parameter text cut at "&" and sorted as the service signs it: without any "&" there are no
// pieces; otherwise every piece before an "&" counts (an empty one too) and the piece after the
// last "&" only when not empty. Sorted ascending by bytes (stable).
std::vector<std::string> SplitAndSortParams(std::string_view params);

// The signed body: the sorted pieces, each value form-encoded (UrlEncodeForm of everything after
// the first "="; a piece without "=" counts as a value), joined by "&", then
// "signature=" + MD5(raw joined text + salt). A text without "&" is signed as one piece and sent
// as it stands. Empty for an empty text.
std::string SignRequestParams(std::string_view params);
// SignRequestParams over the caller's pieces (sorted in place by the same rule); empty for an
// empty list.
std::string SignLoginParams(std::vector<std::string>& pieces);
// The digest alone: MD5(sorted joined text + salt); empty for an empty text.
std::string ComputeRequestSignature(std::string_view params);

// The signing salt in force (ClientSecret::kRequestSigningSalt). Never log it.
std::string RequestSigningSalt();

// Percent-encoders: bytes are taken unsigned, "%XX" has upper-case digits, bytes from 128 up are
// always encoded.
//   UrlEncodeKeepReserved  keeps A-Z a-z 0-9 _ - . % / : = &      blank -> "%20"
//   UrlEncodePath          keeps A-Z a-z 0-9 _ - . / :            blank -> "%20"
//   UrlEncodeForm          keeps A-Z a-z 0-9 - _ . ~              blank -> "+"
std::string UrlEncodeKeepReserved(std::string_view text);
std::string UrlEncodePath(std::string_view text);
std::string UrlEncodeForm(std::string_view text);

// An address of a file download: UrlEncodeKeepReserved of the whole text.
std::string EncodeDownloadUrl(std::string_view url);
// A target address carried as one query value of another address: UrlEncodePath of the whole
// text, so its "?", "&", "=" and "#" can never become part of the outer query.
std::string EncodeUrlTail(std::string_view url);

// "+" -> blank, "%" and two hexadecimal digits (either case) -> that byte; anything else,
// including a "%" not followed by two hexadecimal digits, is copied unchanged.
std::string UrlDecode(std::string_view text);
