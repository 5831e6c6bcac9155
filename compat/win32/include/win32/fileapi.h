// Windows file and folder calls on Linux: folders, attributes, delete, move, listing, path
// tests, drives and free space. Any thread. Paths are UTF-16 and take "\" or "/" as
// separators; on disk they are UTF-8 with "/". Failures set GetLastError (last_error.h).
#pragma once

#include "win32/last_error.h"
#include "win32/types.h"

struct SECURITY_ATTRIBUTES;  // accepted for the signature only; pass nullptr
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart = 0;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;  // inode change time: Linux keeps no creation time in stat
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    DWORD dwReserved0 = 0;
    DWORD dwReserved1 = 0;
    WCHAR cFileName[MAX_PATH] = {};
    WCHAR cAlternateFileName[14] = {};
};

// mkdir with mode 0777 (less the umask). An existing entry: ERROR_ALREADY_EXISTS; a
// missing parent: ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryW(LPCWSTR path);

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_NORMAL for another file, with
// FILE_ATTRIBUTE_READONLY when the owner may not write; INVALID_FILE_ATTRIBUTES on failure.
DWORD GetFileAttributesW(LPCWSTR path);

// unlink; a folder gives ERROR_ACCESS_DENIED, as on Windows.
BOOL DeleteFileW(LPCWSTR path);

// Renames a file or folder. As on Windows, an existing target is never replaced
// (ERROR_ALREADY_EXISTS). Across file systems a file is copied (contents, mode and
// times) and the source deleted; a folder gives ERROR_NOT_SAME_DEVICE.
BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath);

// TRUE when the path names an existing file or folder.
BOOL PathFileExistsW(LPCWSTR path);
// FILE_ATTRIBUTE_DIRECTORY when the path is a folder, else FALSE.
BOOL PathIsDirectoryW(LPCWSTR path);

// Lists the folder entries whose names match the last path component ("*" and "?"
// wildcards; "*.*" matches every name), in byte order of the names; a component without
// wildcards finds that entry alone. The listing is taken at FindFirstFileW. Close the
// handle with FindClose. Nothing found: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
// FALSE with ERROR_INVALID_HANDLE for a handle FindFirstFileW did not give.
BOOL FindClose(HANDLE find);

// Drives are the mount points of real file systems (disk, network and memory file
// systems; not proc, sysfs and the like), written with a trailing "/", each followed by a
// NUL, the list closed by one more NUL. Returns the length written without the final
// NUL, or, when the buffer is too small, the length needed including it; 0 on failure.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer);

// By the file system mounted exactly at the root: DRIVE_FIXED for disk file systems,
// DRIVE_REMOTE for network ones, DRIVE_RAMDISK for tmpfs and ramfs, DRIVE_CDROM for
// iso9660 and udf, DRIVE_UNKNOWN for other real ones; DRIVE_NO_ROOT_DIR when no file system
// is mounted there.
UINT GetDriveTypeW(LPCWSTR rootPath);

// statvfs of the folder: bytes free to an unprivileged caller, total bytes, free bytes.
// Each out pointer may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);

// statvfs in Windows' cluster terms: a sector is 512 bytes (or the whole fragment when
// that is not a multiple of 512), a cluster one fragment; counts above 0xFFFFFFFF are
// capped. Each out pointer may be null.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters);
