// Redaction of log texts: every request body, reply and address the client logs goes through
// RedactForLog first, so that tickets, passwords, codes, tokens and keys never reach the log.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

// The text with the value of every secret parameter replaced by "***". Secret names: "p",
// "smsCode", "ticket", "token", "signature", "appKey", the cookie "d_t", "logoutTicket" (a
// forced sign-out's copy of the ticket) and "tc" (the page-opening address's ticket). Found:
//  - as JSON members ("ticket":"…", also with numbers, objects or arrays as values);
//  - in JSON carried inside JSON strings, at any depth (a message whose content is JSON whose
//    own strings hold JSON), with the same string-aware rules as the outer text;
//  - as form, query or cookie pieces (ticket=…), also inside JSON strings.
// Text that is cut short or is not JSON at all is handled too: a secret whose value runs to
// the end of the text is hidden up to the end. Percent-encoded text (up to four layers) is
// redacted layer by layer, each as it stands before the next is decoded: a value ends only at
// its own layer's boundaries (an escaped "&" or quote inside it is part of it), and names and
// JSON that only a decoded layer shows are found there. When a secret is found, the innermost
// layer, redacted, is returned; otherwise the text as it came.
std::string RedactForLog(std::string_view text);
