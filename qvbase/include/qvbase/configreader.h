// CConfigReader: the download kit's configuration file "conf/setup.cfg" under
// the running program's folder. Lookups may run on several threads at once;
// the writers, Save and Clear are called from one thread at a time.
#pragma once

#include <cstdint>

#include "qvbase/qvbase_export.h"

class QVBASE_API CConfigReader {
public:
    // The program folder without a final separator; empty when unknown.
    static const char* GetProcRunHome();
    static void SetHomeEvn(const char* text);
    static void InitKeyName(const char* fileName);
    // Fills `buffer` (at least 512 bytes) with the full path of the file;
    // empty when the program's folder is unknown.
    static void GetConfigFileName(char* buffer);

    // Returns the length of the text left in the buffer.
    static uint32_t GetStringParam(const char* section, const char* key, char* buffer,
                                   uint32_t bufferSize, const char* defaultText);
    static int GetIntParam(const char* section, const char* key, int defaultValue);
    static uint32_t GetDWordParam(const char* section, const char* key, uint32_t defaultValue);
    static uint16_t GetWordParam(const char* section, const char* key, uint16_t defaultValue);
    static int GetBOOLParam(const char* section, const char* key, int defaultValue);
    static int64_t GetLongLongParam(const char* section, const char* key, int64_t defaultValue);

    // 1 stored, 0 refused. Nothing reaches the file until Save.
    static int WriteStringParam(const char* section, const char* key, const char* value);
    static int WriteDWORDParam(const char* section, const char* key, uint32_t value);
    static int WriteBOOLParam(const char* section, const char* key, int value);
    static int WriteLongLongParam(const char* section, const char* key, int64_t value);

    // Merges the pending writes into the file (an empty value removes the key;
    // other sections, keys and comments stay) and drops them.
    static void Save();
    // Deletes the file; a Save after it writes the pending writes, or an empty file.
    static void Clear();

    // Replaces the program folder (tests give each case a folder of its own).
    // An empty folder stands for a program whose path cannot be had (no file);
    // null finds the folder again from the program's path.
    static void SetProcRunHomeForTesting(const char* folder);
};
