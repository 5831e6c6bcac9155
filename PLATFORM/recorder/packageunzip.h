// Unpacking a recording package that is a password-protected zip (the traditional zip cipher)
// into a folder. Any thread; one call owns its archive and files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvbase/qvresult.h"

// Bytes one package may unpack to, over all its entries, unless the caller says otherwise.
inline constexpr uint64_t kPackageUnpackCap = uint64_t{16} << 30;

// Unpacks every entry of the zip at `zipPath` into `folder` (which must exist), deciphering
// with `password` (empty: entries must not be enciphered). Entry names are taken relative to
// the folder with '\\' read as a separator; an absolute name, a drive letter, a "." or ".."
// segment or a NUL refuses the entry, and nothing is ever written outside the folder or
// through a symbolic link. An entry must unpack to exactly its declared size and CRC, and all
// entries together to at most `cap` bytes and the free space of the folder's file system; an
// entry declaring more than 200 times its stored bytes (past a first MiB) refuses the package.
// Sizes and ratios are checked over the whole directory before anything is written. Returns 0;
// QV_ERROR_INVALID_ARG empty path; QV_ERROR_NOT_FOUND the archive cannot be opened;
// QV_ERROR_NULL_POINTER its directory cannot be read; QV_ERROR_FAILURE an entry failed (its file is
// removed and the walk stops there).
QvResult UnzipPackage(const std::string& zipPath, const std::string& folder,
                      const std::string& password, uint64_t cap = kPackageUnpackCap);

// The entry name split into safe relative segments ('\\' and '/' both separate); false when
// the name must not be unpacked. A trailing separator marks a folder (`isFolder`).
bool SplitPackageEntryName(const std::string& name, std::vector<std::string>& segments,
                           bool& isFolder);
