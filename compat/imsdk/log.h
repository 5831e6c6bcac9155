// Internal to compat/imsdk: the SDK's diagnostic lines on standard error, prefixed "imsdk: ".
// Any thread. Never given tokens, keys or message bodies.
#pragma once

namespace imsdk::internal {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace imsdk::internal
