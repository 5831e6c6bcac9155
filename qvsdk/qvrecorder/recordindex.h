// The recording site's index: the list of files that make up one recording, each fetched from
// beside the index and packed, in the listed order, into the recording package:
//   <recording><file name="record.xml" size="1234"/><file name="v1.flv"/></recording>
// "size" (bytes) is optional; without it the transfer's own end decides. The index comes from
// outside: names are taken only as plain file names of a folder. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvbase/qvresult.h"

namespace qvrecorder {

struct RecordFileEntry {
    std::string name;
    int64_t size = -1;  // bytes; -1 unknown
};

// Most files one index may list.
inline constexpr size_t kMaxIndexFiles = 4096;
// Most bytes of an index accepted.
inline constexpr size_t kMaxIndexBytes = 4 * 1024 * 1024;

// 0 and the files in listed order; QV_ERROR_NOT_FOUND no file listed; QV_ERROR_NOT_AVAILABLE a name
// that is not a plain file name, listed twice, or starts with "." (the cache folder's own files
// do), a size that is not a decimal number, or more than kMaxIndexFiles entries.
QvResult ParseRecordIndex(const std::string& text, std::vector<RecordFileEntry>* files);

// The address of `name` beside the index at `indexUrl` (its query and fragment dropped), the
// name percent-encoded.
std::string FileUrlBesideIndex(const std::string& indexUrl, const std::string& name);

}  // namespace qvrecorder
