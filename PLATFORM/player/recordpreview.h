// Turning a recording package into a folder that the local server can serve: the package is
// unpacked into "<new temporary folder>/media", as a ".gr" container when its header says so,
// else as a password-protected zip. Main thread of the player; owns the temporary folder.
#pragma once

#include <string>

#include "qvbase/qvresult.h"

namespace player {

class CRecordPreview {
public:
    CRecordPreview(std::string tempParent, std::string zipPassword);
    ~CRecordPreview();  // removes the temporary folder

    // Unpacks `package`; the earlier recording's folder is removed first. 0 and `mediaRoot` set;
    // 10011 no such file; 10001 the package could not be unpacked (nothing is kept).
    QvResult Open(const std::string& package, std::string& mediaRoot);
    void Close();

private:
    std::string m_tempParent;
    std::string m_zipPassword;
    std::string m_folder;  // the current recording's temporary folder, or empty
};

}  // namespace player
