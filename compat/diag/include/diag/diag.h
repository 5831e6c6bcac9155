// One diagnostic sink for the compat layers: problems a layer cannot return to its caller (a
// skin that does not build, a skin archive that cannot be read) are reported here instead of
// being printed, so that the program routes them into its log and a test can assert them. By
// default reports go to standard error. Any thread: the sink is called on the reporting thread
// and must not report itself.
#pragma once

#include <functional>
#include <string_view>

namespace diag {

// `area` names the layer ("uikit"); `text` is one line without its line break. No secrets.
using Sink = std::function<void(std::string_view area, std::string_view text)>;

// Replaces the sink; an empty one restores standard error. Set at start-up before other
// threads report (or by a test); safe from any thread.
void SetSink(Sink sink);

// Hands one report to the sink.
void Report(std::string_view area, std::string_view text);

// Report with the text formatted by printf rules.
void Reportf(std::string_view area, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Information, not a problem: what a layer did that a developer may want to know (a handler put
// back in place). Goes to the note sink; without one it is dropped (a clean run prints nothing).
void SetNoteSink(Sink sink);
void Note(std::string_view area, std::string_view text);

}  // namespace diag
