// The database of a signed-in user of a client the test started, read and written through this
// test process's own database manager.
#pragma once

#include <sstream>
#include <string>

#include "app/db_manager.h"

namespace oxla_form_test {

// Runs work(CDbManager*) on the database of `user` under `dataFolder` (the client's data home:
// the folder that holds "OxlaDataApp/"). The manager lets the file go again before returning,
// so the program under test stays its only user.
template <typename Work>
auto WithUserDatabase(const std::string& dataFolder, const std::string& user, Work work) {
    CDbManager* db = CDbManager::GetInstance();
    db->ResetForTesting();
    db->SetUser(dataFolder + "/OxlaDataApp/", user);
    auto result = work(db);
    db->ResetForTesting();
    return result;
}

// A download record's fields on one line, for a failure's message.
inline std::string Describe(const DownloadRecord& r) {
    std::ostringstream out;
    out << "uid=" << r.uid << " fileName=" << r.fileName << " fileUrl=" << r.fileUrl
        << " filePath=" << r.filePath << " currSize=" << r.currSize << " totleSize=" << r.totleSize
        << " fileStatus=" << r.fileStatus << " fileTime=" << r.fileTime
        << " schedule=" << r.scheduleSerialNum << " lecture=" << r.lectureSerialNum
        << " currentScheduleId=" << r.currentScheduleId
        << " isStandardClass=" << r.isStandardClass << " videoProvider=" << r.videoProvider
        << " liveDownId=" << r.liveDownId << " percent=" << r.down_curr_percent;
    return out.str();
}

}  // namespace oxla_form_test
