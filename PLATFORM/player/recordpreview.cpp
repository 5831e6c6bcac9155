#include "recordpreview.h"

#include <sys/stat.h>

#include "grcontainer.h"
#include "packageunzip.h"
#include "privatedir.h"
#include "qvbase/logwrapper.h"

namespace player {

CRecordPreview::CRecordPreview(std::string tempParent, std::string zipPassword)
    : m_tempParent(std::move(tempParent)), m_zipPassword(std::move(zipPassword)) {}

CRecordPreview::~CRecordPreview() { Close(); }

void CRecordPreview::Close() {
    if (!m_folder.empty()) {
        RemoveTree(m_folder);
        m_folder.clear();
    }
}

QvResult CRecordPreview::Open(const std::string& package, std::string& mediaRoot) {
    Close();
    struct stat info {};
    if (::stat(package.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return QV_ERROR_NOT_FOUND;
    }
    m_folder = MakeTempDir(m_tempParent, "rec-");
    if (m_folder.empty() || !EnsurePrivateDir(m_folder + "/media")) {
        Close();
        return QV_ERROR_FAILURE;
    }
    QvResult rv;
    if (IsGRFile(package, "gr", nullptr) == 1) {
        CGRFileReader reader;
        rv = reader.Parse2Path(package, m_folder + "/media");
    } else {
        rv = UnzipPackage(package, m_folder + "/media", m_zipPassword);
    }
    QV_LOG(QV_LOG_INFO, "CRecordPreview::Open, rv=" << rv);
    if (rv != QV_OK) {
        Close();
        return QV_ERROR_FAILURE;
    }
    mediaRoot = m_folder;
    return QV_OK;
}

}  // namespace player
