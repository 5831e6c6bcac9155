// The player's CQVFileSimple: a C runtime stream, opened with the caller's
// fopen mode text. Results on a closed file: fseek and fflush QV_ERROR_WRONG_STATUS, fwrite,
// fputs and fread 0, ftell -1, feof 1, freserved QV_ERROR_INVALID_ARG.
#include <algorithm>
#include <cstdio>
#include <string>

#include "qvbase/logwrapper.h"
#include "qvbase/qvfile.h"

namespace {
// Paths arrive with "\" or "/"; the disk wants "/".
std::string DiskPath(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}
}  // namespace

CQVFileSimple::CQVFileSimple() = default;

CQVFileSimple::~CQVFileSimple() {
    fclose();
}

int32_t CQVFileSimple::AddReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
}

int32_t CQVFileSimple::ReleaseReference() {
    return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
}

QvResult CQVFileSimple::fopen(const std::string& name, const std::string& mode) {
    if (m_fp != nullptr) {
        QvAssertFailed("qvfilesimple.cpp", __LINE__, "!m_fp");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    // "e": the descriptor is not inherited by programs the player starts.
    m_fp = std::fopen(DiskPath(name).c_str(), (mode + "e").c_str());
    if (m_fp == nullptr) {
        return QV_ERROR_FILE_OPEN;
    }
    m_strFileName = name;
    return QV_OK;
}

QvResult CQVFileSimple::fclose() {
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
    return QV_OK;
}

// The seek's own result is not looked at: callers read ftell when they care.
QvResult CQVFileSimple::fseek(int64_t offset, int origin) {
    if (m_fp == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    ::fseeko(m_fp, static_cast<off_t>(offset), whence);
    return QV_OK;
}

QvResult CQVFileSimple::fflush() {
    if (m_fp == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    std::fflush(m_fp);
    return QV_OK;
}

int64_t CQVFileSimple::fputs(const std::string& text) {
    return fwrite(text.data(), static_cast<uint32_t>(text.size()));
}

int64_t CQVFileSimple::fwrite(const void* data, uint32_t length) {
    if (m_fp == nullptr || data == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(std::fwrite(data, 1, length, m_fp));
}

int64_t CQVFileSimple::fread(void* buffer, uint32_t length) {
    if (m_fp == nullptr || buffer == nullptr) {
        return 0;
    }
    return static_cast<int64_t>(std::fread(buffer, 1, length, m_fp));
}

int64_t CQVFileSimple::ftell() {
    if (m_fp == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(::ftello(m_fp));
}

int CQVFileSimple::feof() {
    if (m_fp == nullptr) {
        return 1;
    }
    return std::feof(m_fp) != 0 ? 1 : 0;
}

QvResult CQVFileSimple::freserved(int32_t, int32_t) {
    if (m_fp == nullptr) {
        QvAssertFailed("qvfilesimple.cpp", __LINE__, "m_fp");
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

const std::string& CQVFileSimple::GetFileName() const {
    return m_strFileName;
}

void CQVFileSimple::SetBufferSize(uint32_t) {}
