// Internal to the web engine: its one log line. Any thread.
#pragma once

namespace oxla_wke {

// "webview: " + the text, on stderr. Never give it addresses with their query (tickets and
// tokens travel there): use AddressForLog.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace oxla_wke
