// Names, paths and time texts of download records: the file name a download gets on disk, the
// check of a recording id that becomes part of a file name, and the record's time text. Plain
// functions without state; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace oxla_download {

// The requested name made fit for the disk (UTF-16 in, UTF-16 out): "/", tab, line feed,
// carriage return, "\", "*", "|", "'", ">", "<" and NUL are removed; then double quotation marks
// and apostrophes, unless nothing would be left; then every blank. A name that ends up empty,
// "." or ".." (it would name the folder or its parent) becomes "download".
std::wstring MakeSafeDownloadName(std::wstring_view name);

// The first of name, stem(1)ext, stem(2)ext, ... (UTF-8) for which `isTaken(folder + candidate)`
// is false. stem and ext split the name at its last "." (the "." belongs to ext); a name
// without a "." after its first character takes the counter at its end ("notes(1)",
// ".profile(1)"), so that two downloads never share one file.
std::string MakeUniqueDownloadName(const std::string& folder, const std::string& name,
                                   const std::function<bool(const std::string&)>& isTaken);

// The path up to and including its last "/" or "\"; empty when it has neither.
std::string FolderOfPath(std::string_view path);

// A recording id that may name a file in the download folder: not empty, no "/", "\" or NUL,
// and not "." or "..".
bool IsSafeRecordingId(std::string_view id);

// The file the recorded-lesson library writes for a record: the target's folder (FolderOfPath)
// + recordingId + ".gr". The caller checks the id with IsSafeRecordingId first.
std::string RecordingOutputPath(std::string_view targetPath, std::string_view recordingId);

// Local time now as a record's fileTime: "2020-3-7 9:5:2" (no leading zeros).
std::string DownloadTimeNow();

}  // namespace oxla_download
