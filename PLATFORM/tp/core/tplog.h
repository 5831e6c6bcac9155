// The log level of the transport layer's routine lines about single connections (accepted,
// bound to a network thread and let go, closed, its last answer sent). They are written only
// when the log's highest level ("maxlevel") is raised to it: at the default a server's log grows
// by its start, not by every connection it serves. Failures keep their own levels.
#pragma once

#include <cstdint>

inline constexpr uint32_t kTpConnLogLevel = 9;
