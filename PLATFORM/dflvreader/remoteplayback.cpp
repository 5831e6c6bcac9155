// CRemotePlayback: the remote road's fetching and its resume list.
#include "dflvreader/remoteplayback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/bytestream.h"
#include "base/logurl.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/qvautobuf.h"

namespace {

// The last path component of `path` ('/' or '\' separated).
std::string LastComponent(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->append(chunk, n);
    }
    std::fclose(file);
    return true;
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

bool ParseDownloadInfo(const std::string& bytes, std::vector<std::string>* names) {
    std::string copy = bytes;  // the package reads from a writable block
    const auto size = static_cast<uint32_t>(std::min<size_t>(copy.size(), UINT32_MAX));
    CDataPackage package(size, copy.data(), CDataPackage::DONT_DELETE, size);
    CByteStreamT<CDataPackage> stream(package);
    while (package.GetPackageLength() > 0) {
        std::string name;
        if (stream.ReadString(name) != QV_OK) {
            return false;
        }
        names->push_back(std::move(name));
    }
    return true;
}

std::string FormatDownloadInfo(const std::vector<std::string>& names) {
    CQVAutoBuf buffer;
    CByteStreamT<CQVAutoBuf> stream(buffer);
    for (const std::string& name : names) {
        stream << name;
    }
    if (!stream.IsGood()) {
        return std::string();
    }
    return std::string(buffer.GetBuffer(), buffer.GetBufferWriteOffset());
}

bool BuildCachePath(const std::string& url, const std::string& cacheHome, std::string* file,
                    std::string* folder) {
    if (url.find('\0') != std::string::npos || url.find('\\') != std::string::npos) {
        return false;
    }
    const size_t scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::replace(rest.begin(), rest.end(), ':', '_');
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= rest.size()) {
        size_t end = rest.find('/', begin);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string part = rest.substr(begin, end - begin);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    if (parts.size() < 2) {  // a host and a file at least
        return false;
    }
    std::string path = cacheHome;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        path += parts[i] + "/";
    }
    *folder = path;
    path += parts.back();
    if (path.size() > 511) {
        return false;
    }
    *file = path;
    return true;
}

CRemotePlayback::~CRemotePlayback() {
    m_reader.Reset();
    if (!m_strSavePath.empty()) {
        SaveDownloadInfo(true, std::string());
    }
    m_dataFiles.clear();
    m_pending.clear();
    m_mainVideos.clear();
    for (CQvRefPtr<CHttpSimpleGet>* slot : {&m_indexGet, &m_dataGet, &m_mainGet, &m_secondGet}) {
        Release(slot);
    }
}

void CRemotePlayback::Release(CQvRefPtr<CHttpSimpleGet>* slot) {
    if (*slot) {
        (*slot)->Close();
        slot->Reset();
    }
}

QvResult CRemotePlayback::Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                               const std::string& strSavePath, bool resume) {
    char proxy[128] = {};
    CConfigReader::GetStringParam("general", "ProxyURL", proxy, sizeof proxy, "");
    m_strProxyURL = proxy;
    if (!m_strProxyURL.empty() && m_strProxyURL.back() != '/') {
        m_strProxyURL += '/';
    }
    QV_LOG(QV_LOG_INFO, "CRemotePlayback::Init, strXMLURL="
                            << UrlForLog(strXMLURL).c_str() << ", strSaveXMLFilename="
                            << strSaveXMLFilename.c_str() << ",strSavePath=" << strSavePath.c_str()
                            << ", m_strProxyURL=" << UrlForLog(m_strProxyURL).c_str() << this);
    const size_t slash = strXMLURL.rfind('/');
    std::string folder =
        slash == std::string::npos ? std::string() : strXMLURL.substr(0, slash + 1);
    if (!m_strProxyURL.empty()) {
        const size_t scheme = folder.find("://");
        m_strProxyURL += scheme == std::string::npos ? folder : folder.substr(scheme + 3);
    } else {
        m_strProxyURL = folder;
    }
    m_strSavePath = strSavePath;
    if (m_strSavePath.empty() || m_strSavePath.back() != '/') {
        m_strSavePath += '/';
    }
    m_strIndexFile = strSaveXMLFilename;
    m_state = kFailed;
    if (resume) {
        m_bIndexFetched = true;
        std::string mainVideo;
        std::string secondVideo;
        RebuildDownloadInfo(&mainVideo, &secondVideo);
        if (!mainVideo.empty()) {
            m_mainVideos.insert(m_mainVideos.begin(), mainVideo);
            StartGet(&m_mainGet, mainVideo);
            m_state = kVideoArriving;
        } else {
            m_state = kIndexStored;
        }
        if (!secondVideo.empty()) {
            StartGet(&m_secondGet, secondVideo);
        }
        StartDown();
        return QV_OK;
    }
    m_indexGet.Reset(new CHttpSimpleGet);
    const QvResult rv = m_indexGet->Init(strXMLURL, m_strIndexFile, this, false);
    if (rv != QV_OK) {
        QvAssertFailed("remoteplayback.cpp", __LINE__, "RV_SUCCEEDED(rv)");
        m_indexGet.Reset();
        return rv;
    }
    m_bIndexFetched = false;
    m_state = kFetchingIndex;
    m_dataFiles.clear();
    return QV_OK;
}

QvResult CRemotePlayback::StartGet(CQvRefPtr<CHttpSimpleGet>* slot, const std::string& name) {
    if (!*slot) {
        slot->Reset(new CHttpSimpleGet);
    }
    return (*slot)->Init(m_strProxyURL + name, m_strSavePath + name, this, true);
}

bool CRemotePlayback::AddPending(const std::string& name) {
    if (!IsPlainFileName(name)) {
        QV_LOG(QV_LOG_WARN, "CRemotePlayback, refused file name, len=" << name.size() << this);
        return false;
    }
    if (std::find(m_pending.begin(), m_pending.end(), name) != m_pending.end()) {
        return false;  // named twice: fetched once
    }
    m_pending.push_back(name);
    return true;
}

void CRemotePlayback::StartDown() {
    while (!m_dataGet && !m_dataFiles.empty()) {
        const std::string name = m_dataFiles.front();
        m_dataFiles.erase(m_dataFiles.begin());
        if (StartGet(&m_dataGet, name) != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CRemotePlayback::StartDown, can't init request, url="
                                    << UrlForLog(m_strProxyURL + name).c_str() << this);
            Release(&m_dataGet);
        }
    }
}

void CRemotePlayback::SaveDownloadInfo(bool write, const std::string& name) {
    if (!name.empty()) {
        const std::string component = LastComponent(name);
        auto found = std::find(m_pending.begin(), m_pending.end(), component);
        if (found != m_pending.end()) {
            m_pending.erase(found);
        } else {
            QV_LOG(QV_LOG_WARN,
                   "CRemotePlayback::SaveDownloadInfo, can't find the file, "
                   "strRemoveFile="
                       << name.c_str() << this);
        }
    }
    const std::string path = ListPath();
    if (m_pending.empty()) {
        ::unlink(path.c_str());
        return;
    }
    if (!write) {
        return;
    }
    const std::string bytes = FormatDownloadInfo(m_pending);
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) {
        QvAssertFailed("remoteplayback.cpp", __LINE__, "fp");
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        QV_LOG(QV_LOG_WARN,
               "CRemotePlayback::SaveDownloadInfo, short write, errno=" << errno << this);
    }
    std::fclose(file);
}

void CRemotePlayback::RebuildDownloadInfo(std::string* mainVideo, std::string* secondVideo) {
    const std::string path = ListPath();
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) {
        return;
    }
    if (bytes.empty()) {
        ::unlink(path.c_str());
        return;
    }
    std::vector<std::string> names;
    if (!ParseDownloadInfo(bytes, &names)) {
        QV_LOG(QV_LOG_WARN,
               "CRemotePlayback::RebuildDownloadInfo, can't rebuild the download "
               "file list, filename="
                   << path.c_str() << this);
    }
    for (const std::string& name : names) {
        if (!AddPending(name)) {
            continue;
        }
        if (name.find(".flv") == std::string::npos) {
            m_dataFiles.push_back(name);
        } else if (mainVideo->empty()) {
            *mainVideo = name;
        } else {
            *secondVideo = name;
        }
    }
}

void CRemotePlayback::OnInit(QvResult result, CHttpSimpleGet* download) {
    if (result == QV_OK) {
        if (download == m_mainGet.Get()) {
            m_state = kVideoArriving;
        }
        return;
    }
    if (download == m_indexGet.Get()) {
        Release(&m_indexGet);
        m_state = kFailed;
        QV_LOG(QV_LOG_WARN, "CRemotePlayback::OnInit, can't get xml file" << this);
        return;
    }
    if (download == m_mainGet.Get()) {
        Release(&m_mainGet);
        m_state = kFailed;
        QV_LOG(QV_LOG_WARN, "CRemotePlayback::OnInit, can't get main flv file" << this);
        return;
    }
    QV_LOG(QV_LOG_WARN, "CRemotePlayback::OnInit, can't init http get, rv="
                            << result << ", pRequest=" << static_cast<void*>(download) << this);
    if (download == m_secondGet.Get()) {
        Release(&m_secondGet);
    } else if (download == m_dataGet.Get()) {
        Release(&m_dataGet);  // its name stays pending
        StartDown();
    }
}

void CRemotePlayback::OnEnd(QvResult result, CHttpSimpleGet* download) {
    if (download == m_indexGet.Get()) {
        Release(&m_indexGet);
        if (result != QV_OK) {
            m_state = kFailed;
            QV_LOG(QV_LOG_WARN,
                   "CRemotePlayback::OnEnd, can't get xml file, rv=" << result << this);
            return;
        }
        m_bIndexFetched = true;
        OnIndexStored();
        return;
    }
    if (result != QV_OK) {
        // The name stays pending, so a later start fetches it again. A data file's slot is
        // freed for the next one.
        QV_LOG(QV_LOG_WARN, "CRemotePlayback::OnEnd, download failed, rv="
                                << result << ", file=" << download->GetSaveFile().c_str() << this);
        if (download == m_dataGet.Get()) {
            Release(&m_dataGet);
            StartDown();
        } else if (download == m_secondGet.Get()) {
            Release(&m_secondGet);
        } else if (download == m_mainGet.Get()) {
            Release(&m_mainGet);
            m_state = kIndexStored;
        }
        return;
    }
    if (download == m_mainGet.Get()) {
        OnMainVideoEnd();
    } else if (download == m_secondGet.Get()) {
        SaveDownloadInfo(true, download->GetSaveFile());
        Release(&m_secondGet);
    } else if (download == m_dataGet.Get()) {
        SaveDownloadInfo(false, download->GetSaveFile());
        Release(&m_dataGet);
        if (m_dataFiles.empty()) {
            QV_LOG(QV_LOG_INFO, "CRemotePlayback::OnEnd, get all data file" << this);
        } else {
            StartDown();
        }
    }
}

void CRemotePlayback::OnIndexStored() {
    m_reader.Reset(new CXmlReader);
    const QvResult rv = m_reader->Init(m_strIndexFile, false);
    if (rv != QV_OK) {
        m_state = kFailed;
        ::unlink(m_strIndexFile.c_str());
        QV_LOG(QV_LOG_WARN, "CRemotePlayback::OnEnd, analyze xml file wrong, rv=" << rv << this);
        m_reader.Reset();
        return;
    }
    if (!m_reader->GetFlvName().empty()) {
        if (AddPending(m_reader->GetFlvName())) {
            m_mainVideos.push_back(m_reader->GetFlvName());
        }
    } else if (m_reader->GetVersion() != 0) {
        for (const CQvRefPtr<CXmlMultiPart>& part : m_reader->GetMultiParts()) {
            if (AddPending(part->file)) {
                m_mainVideos.push_back(part->file);
            }
        }
    }
    if (m_mainVideos.empty()) {
        m_state = kIndexStored;
    } else {
        StartGet(&m_mainGet, m_mainVideos.front());
    }
    const std::string& second = m_reader->GetSubFlvName();
    if (!second.empty() && AddPending(second)) {
        StartGet(&m_secondGet, second);
    }
    std::vector<std::string> names;
    m_reader->GetFileList(&names);
    for (const std::string& name : names) {
        if (AddPending(name)) {
            m_dataFiles.push_back(name);
        }
    }
    SaveDownloadInfo(true, std::string());
    StartDown();
}

void CRemotePlayback::OnMainVideoEnd() {
    const std::string name = m_mainVideos.empty() ? std::string() : m_mainVideos.front();
    QV_LOG(QV_LOG_INFO, "CRemotePlayback::OnEnd, flv get ok, flv name=" << name.c_str() << this);
    SaveDownloadInfo(true, name);
    if (!m_mainVideos.empty()) {
        m_mainVideos.erase(m_mainVideos.begin());
    }
    if (m_mainVideos.empty()) {
        Release(&m_mainGet);
        m_state = kIndexStored;
        return;
    }
    if (StartGet(&m_mainGet, m_mainVideos.front()) != QV_OK) {
        Release(&m_mainGet);
        m_state = kIndexStored;
    }
}
