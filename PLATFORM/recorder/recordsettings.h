// The process's record settings: the container kinds, and the extension and password of the kind
// the record module chose, which the preview of a package and the live recording's sink read.
// The record module sets them on its thread (InitRecordModule); readers run on that thread too.
#pragma once

#include <cstdint>
#include <string>

// One row of the container kinds. Stored by the callers as a number: never renumber.
struct RecordModeInfo {
    uint32_t mode;
    const char* extension;
    const char* defaultPassword;  // a setting may replace it (SetRecordModePassword)
};
inline constexpr RecordModeInfo kRecordModes[] = {
    {0, ".gr", "QWMP7315.volume#tarnek.qzx"},
    {1, ".sgr", "m2k7p4wq5z81#hvoxnr.qzy"},
};

inline constexpr uint32_t kRecordModeCount = sizeof kRecordModes / sizeof kRecordModes[0];

// Makes `mode`'s row the process's record settings, with `password` in place of the row's
// default unless it is empty. `mode` is below kRecordModeCount (the record module checks).
void UseRecordMode(uint32_t mode, const std::string& password);
// The process-wide extension (".gr" until a mode says otherwise) and password. Never log the
// password.
const char* GetRecordFileExt();
const char* GetRecordFilePassword();

