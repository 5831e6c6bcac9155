// The last error: errno mapped to the Windows numbers, one value per thread.
#include "win32/last_error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

TEST(LastErrorTest, ErrnoMapsToTheWindowsNumbers) {
    const struct {
        int err;
        DWORD expected;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {ENOSPC, ERROR_DISK_FULL},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EROFS, ERROR_WRITE_PROTECT},
        {EPROTO, ERROR_GEN_FAILURE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::ErrorFromErrno(c.err), c.expected) << "errno " << c.err;
    }
}

TEST(LastErrorTest, EachThreadHasItsOwnValue) {
    SetLastError(ERROR_ALREADY_EXISTS);
    DWORD seenByOther = 12345;
    std::thread other([&seenByOther] {
        seenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}
