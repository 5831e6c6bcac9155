// Request addresses as the player's log may show them. Any thread; pure.
#pragma once

#include <string>
#include <string_view>

// `url` without its query and fragment (from the first '?' or '#') and without
// the user name and password of its authority: tickets, signatures and
// passwords travel there and never reach a log.
//   "http://u:p@host/a/b.flv?ticket=1#t" -> "http://host/a/b.flv"
std::string UrlForLog(std::string_view url);
