// Fuzz harness of the notify file reader: each input is the program folder's ".notify.svr" as
// another process may have left it; the reader takes records from the saved position and from
// the start, in small and large batches. Besides crashes and sanitizer reports it stops on
// broken promises: more records than asked for, an offset that moves backwards or past the
// file. One thread.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "oxla_testing/fuzz_harness.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/notifyfile.h"

namespace {

std::string g_folder;

void Free(QVNotifyRecordList* records) {
    for (QVNotifyRecord* record : *records)
        delete record;
    records->clear();
}

// Reads batches of `batch` records from `offset` until none come.
void ReadAll(uint32_t offset, uint32_t batch, uintmax_t fileSize) {
    for (int round = 0; round < 64; ++round) {
        QVNotifyRecordList records;
        const uint32_t before = offset == 0xFFFFFFFF ? 0 : offset;
        const QvResult result = ReadFromNotify(&records, batch, &offset);
        FUZZ_CHECK(records.size() <= (batch & 0xFFFF));
        const bool none = records.empty();
        Free(&records);
        if (result != QV_OK || none)
            return;
        FUZZ_CHECK(offset > before && offset <= fileSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = oxla_testing::MakeFuzzFolderOrAbort("oxla_notifyfile_fuzz");
    setenv("XDG_DATA_HOME", g_folder.c_str(), 1);
    CConfigReader::SetProcRunHomeForTesting(g_folder.c_str());
    CLogWrapper::SetExitSleepForTesting([](uint32_t) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    const std::string path = g_folder + "/.notify.svr";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ReadAll(0xFFFFFFFF, 3, size);  // from the saved position, three at a time
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    ReadAll(4, 0xFFFF, size);  // from the first record, all at once
    std::filesystem::remove(path);
    return 0;
}
