// CRecordDownloadMgr: sources played through the record reader, written again by the recorder
// and packed into a container.
#include "recorddownloadmgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "grcontainer.h"
#include "packageunzip.h"
#include "privatedir.h"
#include "qvbase/logwrapper.h"

namespace fs = std::filesystem;

namespace {

// Reader prefix that no address holds: an index address always takes the remote road.
constexpr char kRemotePrefix[] = "\x01remote\x01";

bool IsAddress(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

int64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// A folder holds a recording when it has an index and at least one other file.
bool HoldsRecording(const std::string& folder) {
    std::error_code error;
    if (!fs::exists(folder + "/record.xml", error)) {
        return false;
    }
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    return files >= 2;
}

struct PackageOf {
    explicit PackageOf(const std::string& bytes)
        : package(static_cast<uint32_t>(bytes.size() + 1), nullptr) {
        package.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    CDataPackage package;
};

}  // namespace

CRecordDownloadMgr::CRecordDownloadMgr(RecordDownloadSettings settings)
    : m_settings(std::move(settings)) {
    std::string temp = m_settings.tempFolder;
    while (!temp.empty() && temp.back() == '/') {
        temp.pop_back();
    }
    m_strSavePath = temp + "/qzndowntmp";
    // The folder holds other people's recordings unpacked: it must be ours alone. One that
    // is not (a link, another user's, open to others) is neither used nor removed.
    m_bSaveFolderOurs = player::EnsurePrivateDir(m_strSavePath);
    if (!m_bSaveFolderOurs) {
        QV_LOG(QV_LOG_WARN, "CRecordDownloadMgr, refused save folder=" << m_strSavePath.c_str()
                                                                        << this);
    }
}

CRecordDownloadMgr::~CRecordDownloadMgr() {
    m_nextTimer.Cancel();
    m_reader.reset();
    m_retired.reset();
    m_queue.clear();
    m_videoHandle.reset();
    m_recorder.reset();
    if (m_bSaveFolderOurs) {
        player::RemoveTree(m_strSavePath);
    }
}

void CRecordDownloadMgr::SetOwner(IRecordDownloadOwner* owner, uint64_t user) {
    m_owner_ = owner;
    m_user = user;
}

void CRecordDownloadMgr::AddSource(const std::string& path) {
    m_queue.push_back(path);
}

void CRecordDownloadMgr::SetRange(uint32_t startMs, uint32_t endMs) {
    m_start = startMs;
    m_end = endMs;
}

QvResult CRecordDownloadMgr::Convert(const std::string& containerPath) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_bBusy) {
        return QV_ERROR_WRONG_STATUS;
    }
    m_strContainerPath = containerPath;
    m_sources = static_cast<uint32_t>(m_queue.size());
    m_bMerging = m_sources > 1;
    m_merged = 0;
    m_offset = 0;
    m_bStartDocumentTaken = false;
    m_bStartPageTaken = false;
    m_strOutputPath.clear();
    // The new recording is written in a folder of its own, apart from every source (sources
    // may share a name, and a local index's folder is the person's recording, not ours).
    const std::string output = WorkFolder("out");
    if (output.empty()) {
        return QV_ERROR_FAILURE;
    }
    m_strOutputPath = output + "/record.flv";
    m_bBusy = true;
    const QvResult rv = Merge();
    if (rv != QV_OK) {
        m_bBusy = false;
        player::RemoveTree(output);
        m_strOutputPath.clear();
    }
    return rv;
}

std::string CRecordDownloadMgr::WorkFolder(const char* prefix) const {
    if (!m_bSaveFolderOurs || !player::EnsurePrivateDir(m_strSavePath)) {
        QV_LOG(QV_LOG_WARN, "CRecordDownloadMgr, no private save folder=" << m_strSavePath.c_str()
                                                                           << this);
        return std::string();
    }
    const std::string folder = player::MakeTempDir(m_strSavePath, prefix);
    if (folder.empty()) {
        QV_LOG(QV_LOG_WARN, "CRecordDownloadMgr, can't make a work folder in "
                                << m_strSavePath.c_str() << ", error reason="
                                << std::strerror(errno) << this);
    }
    return folder;
}

void CRecordDownloadMgr::DropSourceFolder() {
    if (!m_strSourceFolder.empty()) {
        player::RemoveTree(m_strSourceFolder);
        m_strSourceFolder.clear();
    }
}

QvResult CRecordDownloadMgr::CheckOriginalFile(const std::string& fileName, int64_t size) {
    const size_t dot = fileName.rfind('.');
    const size_t slash = fileName.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return QV_ERROR_INVALID_ARG;
    }
    const std::string ext = fileName.substr(dot + 1);
    QV_LOG(QV_LOG_INFO, "CRecordDownloadMgr::CheckOriginalFile, strExt ="
                            << ext.c_str() << ", m_strURL=" << m_strURL.c_str() << this);
    if (ext == m_settings.containerExt || ext == "zip") {
        QvResult rv = QV_OK;
        if (fileName != m_strURL || size != m_lastSize) {
            rv = CopyRecordFile2Tmp(fileName);
        }
        m_lastSize = size;
        return rv;
    }
    if (ext != "xml" || slash == std::string::npos) {
        return QV_ERROR_INVALID_ARG;
    }
    m_strIndexPath = fileName;
    m_strURL = fileName;
    return QV_OK;
}

QvResult CRecordDownloadMgr::CopyRecordFile2Tmp(const std::string& packagePath) {
    QV_LOG(QV_LOG_INFO,
           "CRecordDownloadMgr::CopyRecordFile2Tmp, strGRFile=" << packagePath.c_str() << this);
    const size_t slash = packagePath.rfind('/');
    const size_t dot = packagePath.rfind('.');
    if (slash == std::string::npos || dot == std::string::npos || dot < slash) {
        return QV_ERROR_INVALID_ARG;
    }
    // A fresh folder per source: two packages of one name, or a name of "" or ".", never
    // meet another source's files or the save folder itself.
    const std::string work = WorkFolder("src");
    if (work.empty()) {
        return QV_ERROR_FAILURE;
    }
    uint32_t tag = 0;
    QvResult rv;
    if (IsGRFile(packagePath, m_settings.containerExt.c_str(), &tag) != 0) {
        CGRFileReader reader;
        rv = reader.Parse2Path(packagePath, work);
        if (m_merged == 0) {
            m_tag = tag;
        }
    } else {
        rv = UnzipPackage(packagePath, work, m_settings.password);
    }
    if (rv != QV_OK) {
        player::RemoveTree(work);
        return rv;
    }
    DropSourceFolder();  // the previous source's reader is done with it
    m_strSourceFolder = work;
    m_strURL = packagePath;
    m_strIndexPath = work + "/record.xml";
    return QV_OK;
}

QvResult CRecordDownloadMgr::Merge() {
    while (!m_queue.empty()) {
        const std::string path = m_queue.front();
        m_queue.pop_front();
        m_strURL.clear();
        QV_LOG(QV_LOG_INFO, "CRecordDownloadMgr::Merge, srcFile=" << path.c_str() << this);
        if (CheckOriginalFile(path, IsAddress(path) ? 0 : FileSize(path)) != QV_OK) {
            continue;
        }
        if (m_reader) {
            m_retired = std::move(m_reader);
        }
        m_reader = CreateDFlvReader(this, m_strIndexPath, IsAddress(path) ? kRemotePrefix : "",
                                    false, 0, true);
        if (!m_reader) {
            continue;
        }
        m_reader->Init(0);
        return QV_OK;
    }
    return QV_ERROR_FAILURE;
}

void CRecordDownloadMgr::OnInit(QvResult result, uint32_t, uint32_t, uint32_t width,
                                uint32_t height, uint32_t duration,
                                const std::vector<XmlDocumentInfo>*, uint32_t audioCodec,
                                uint32_t) {
    if (result != QV_OK || duration == 0 || duration <= m_start) {
        QV_LOG(QV_LOG_WARN, "CRecordDownloadMgr::OnInit, result=" << result << ", duration="
                                                                  << duration << this);
        Report(IRecordDownloadOwner::kFailed, std::string());
        return;
    }
    m_duration = duration;
    m_lastTime = 0;
    m_bWroteFirstFrame = false;
    if (m_merged == 0) {
        m_bHasAudio = false;
        m_bHasConfig = false;
        if (m_end == 0 || duration < m_end) {
            m_end = duration;
        }
        m_audioCodec = audioCodec;
        m_recorder = std::make_unique<CSTDFLVRecorder>();
        AudioFormat audio;
        audio.codecId = audioCodec;
        const QvResult rv = m_recorder->Start(
            "Reelmaker", "Reelmaker_Edit", m_strOutputPath, static_cast<uint16_t>(width),
            static_cast<uint16_t>(height), audio, 0, m_bSplit ? kSplitMinutes : 0);
        if (rv != QV_OK) {
            Report(IRecordDownloadOwner::kFailed, std::string());
            return;
        }
        if (m_start != 0) {
            m_videoHandle = std::make_unique<CVideoHandle>(width, height, 0);
        }
    } else if (audioCodec != m_audioCodec) {
        // The new recording has one audio format: a source in another one cannot join it.
        QV_LOG(QV_LOG_INFO, "CRecordDownloadMgr::OnInit, wrong audio codec, m_merge_audio_codec="
                                << m_audioCodec << ", audioType=" << audioCodec << this);
        Report(IRecordDownloadOwner::kFailed, std::string());
        return;
    } else {
        m_recorder->SetVideoParameters(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                       0);
    }
    m_reader->Start(0, false);
    if (m_start != 0 && m_merged == 0) {
        uint32_t key = 0;
        m_reader->Skip(m_start, &key);
    }
}

void CRecordDownloadMgr::OnData(std::vector<ReaderPackage>& packages) {
    if (!m_bBusy || !m_recorder) {
        return;
    }
    const uint32_t offset = m_merged > 0 ? m_offset : 0;
    for (const ReaderPackage& package : packages) {
        if (m_merged == 0 && !m_bMerging && package.time > m_end) {
            m_reader->Stop();
            OnStop(m_end);
            return;
        }
        if (m_merged == 0 && package.time < m_start && TakeShownAtStart(package)) {
            // The document and page on show when the range begins open the new recording:
            // after its skip the reader hands out that document, then the page its cursor
            // stands on. Without them the cut would show no document until the next page
            // change. Later ones before the start were over by then and are dropped.
            HandleData(0, package);
            continue;
        }
        if (m_merged == 0 && package.time < m_start) {
            if (m_videoHandle && package.type == kPackageAvcConfig) {
                m_videoHandle->HandleVideo(package.data.data(),
                                           static_cast<uint32_t>(package.data.size()), 0);
            }
            continue;
        }
        const uint32_t time = package.time - (m_merged == 0 ? m_start : 0) + offset;
        m_lastTime = std::max(m_lastTime, package.time);
        PackageOf data(package.data);
        switch (package.type) {
            case kPackageAudio:
                m_recorder->RecordRawMP3(time, &data.package, 0);
                m_bHasAudio = true;
                break;
            case kPackageModule:
                HandleData(m_bHasAudio ? time : 0, package);
                break;
            case kPackageAvcConfig:
                m_recorder->SetAVCConfigure(&data.package);
                m_bHasConfig = true;
                m_videoHandle.reset();
                break;
            case kPackageKeyFrame:
            case kPackageFrame:
                WriteVideo(time, package);
                break;
            default:
                break;
        }
    }
    const uint32_t range = m_end > m_start ? m_end - m_start : 1;
    if (!m_bMerging) {
        const uint64_t done = m_lastTime > m_start ? m_lastTime - m_start : 0;
        Progress(static_cast<uint32_t>(std::min<uint64_t>(99, done * 100 / range)));
    }
}

bool CRecordDownloadMgr::TakeShownAtStart(const ReaderPackage& package) {
    if (package.type != kPackageModule || !package.record) {
        return false;
    }
    bool* taken = package.record->kind == kXmlDocument ? &m_bStartDocumentTaken
                  : package.record->kind == kXmlPage   ? &m_bStartPageTaken
                                                       : nullptr;
    return taken != nullptr && !std::exchange(*taken, true);
}

void CRecordDownloadMgr::WriteVideo(uint32_t time, const ReaderPackage& package) {
    if (!m_bWroteFirstFrame && m_videoHandle) {
        std::string config;
        m_videoHandle->GetConfig(false, &config);
        if (!config.empty()) {
            PackageOf configuration(config);
            m_recorder->SetAVCConfigure(&configuration.package);
        }
    }
    m_bWroteFirstFrame = true;
    PackageOf data(package.data);
    m_recorder->RecordRawAVC(time, &data.package, package.type == kPackageKeyFrame ? 1 : 2);
}

void CRecordDownloadMgr::HandleData(uint32_t timeStamp, const ReaderPackage& package) {
    if (!package.record) {
        return;
    }
    const XmlCommandRecord& record = *package.record;
    QV_LOG(QV_LOG_INFO, "CRecordDownloadMgr::HandleData, dwTimeStamp=" << timeStamp << ", type="
                                                                       << record.kind << this);
    RecordDataInfo info;
    info.type = record.kind;
    info.id = record.value;
    info.text = record.text;
    switch (record.kind) {
        case kXmlDocument:
            info.docType = static_cast<const XmlDocumentRecord&>(record).documentType;
            break;
        case kXmlPage: {
            const auto& page = static_cast<const XmlPageRecord&>(record);
            info.width = page.width;
            info.height = page.height;
            info.url = page.url;
            info.animation = page.animation;
            info.speedup = page.speedup;
            info.step = page.step;
            PackageOf data(package.data);
            m_recorder->RecordRawData(timeStamp, package.data.empty() ? nullptr : &data.package,
                                      &info);
            return;
        }
        case kXmlAnnotation:
        case kXmlVote:
        case kXmlSurvey:
        case kXmlDocumentAction: {
            const size_t begin = record.text.find("<command");
            const size_t end = record.text.find("</module");
            if (begin != std::string::npos && end != std::string::npos && end > begin) {
                info.text = record.text.substr(begin, end - begin);
            }
            break;
        }
        case kXmlScreenStart: {
            const auto& size = static_cast<const XmlVideoSizeRecord&>(record);
            m_recorder->AsStart(static_cast<uint16_t>(size.width),
                                static_cast<uint16_t>(size.height),
                                static_cast<uint16_t>(size.fps));
            if (m_videoHandle) {
                m_videoHandle->SetVideoParam(size.width, size.height, size.fps);
            } else {
                m_videoHandle = std::make_unique<CVideoHandle>(size.width, size.height, size.fps);
            }
            return;
        }
        case kXmlScreenStop:
            m_recorder->AsStop();
            return;
        case kXmlPhoto: {
            const auto& photo = static_cast<const XmlPhotoRecord&>(record);
            info.width = photo.width;
            info.height = photo.height;
            PackageOf data(package.data);
            if (package.data.empty()) {
                QvAssertFailed("recorddownloadmgr.cpp", __LINE__, "data");
                return;
            }
            m_recorder->RecordRawData(timeStamp, &data.package, &info);
            return;
        }
        case kXmlVideoParam: {
            const auto& size = static_cast<const XmlVideoSizeRecord&>(record);
            m_recorder->SetVideoParameters(static_cast<uint16_t>(size.width),
                                           static_cast<uint16_t>(size.height),
                                           static_cast<uint16_t>(size.fps));
            return;
        }
        case kXmlLottery:
        case kXmlLayout:
            break;
        default:
            return;
    }
    m_recorder->RecordRawData(timeStamp, nullptr, &info);
}

void CRecordDownloadMgr::OnStop(uint32_t lastTimeStamp) {
    QV_LOG(QV_LOG_INFO,
           "CRecordDownloadMgr::OnStop, dwTotalPlayedTimestamp=" << lastTimeStamp << this);
    if (!m_bBusy) {
        return;
    }
    // This runs inside the reader's own delivery: the next step (which replaces the reader)
    // waits for the next timer pass.
    const uint32_t played = std::max(lastTimeStamp, m_lastTime);
    m_offset += m_merged == 0 && played > m_start ? played - m_start : played;
    ++m_merged;
    m_nextTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CRecordDownloadMgr::OnTimer(CTimerWrapper*) {
    if (!OnOwnerThread()) {
        return;
    }
    m_retired.reset();
    NextOrFinish();
}

void CRecordDownloadMgr::NextOrFinish() {
    if (!m_bBusy) {
        return;
    }
    if (m_reader) {
        m_reader->Stop();
    }
    if (m_bMerging && !m_queue.empty()) {
        Progress(std::min<uint32_t>(99, m_merged * 100 / std::max<uint32_t>(1, m_sources)));
        if (Merge() == QV_OK) {
            return;
        }
    }
    Finish();
}

void CRecordDownloadMgr::Finish() {
    if (m_recorder) {
        m_recorder->Stop();
    }
    m_bMerging = false;
    m_reader.reset();
    DropSourceFolder();
    const std::string folder = fs::path(m_strOutputPath).parent_path().string();
    if (m_strOutputPath.empty() || !HoldsRecording(folder)) {
        // Nothing was written: an empty folder is no finished recording.
        player::RemoveTree(folder);
        Report(IRecordDownloadOwner::kFailed, std::string());
        return;
    }
    if (!m_bPack) {
        Report(IRecordDownloadOwner::kFinished, m_strOutputPath);
        return;
    }
    const QvResult rv = CreateGRFile(m_strOutputPath, m_strContainerPath);
    if (rv == QV_OK) {
        Progress(100);
        Report(IRecordDownloadOwner::kFinished, m_strContainerPath);
    } else {
        Report(IRecordDownloadOwner::kFailed, std::string());
    }
}

QvResult CRecordDownloadMgr::CreateGRFile(const std::string& indexPath,
                                          const std::string& containerPath) {
    const std::string folder = fs::path(indexPath).parent_path().string();
    CGRFile writer;
    const QvResult rv = writer.AddFolder(containerPath, folder, m_tag, 1);
    player::RemoveTree(folder);
    return rv;
}

void CRecordDownloadMgr::Report(uint32_t kind, const std::string& path) {
    if (kind == IRecordDownloadOwner::kFailed) {
        m_nextTimer.Cancel();
        if (m_reader) {
            m_retired = std::move(m_reader);  // may be inside its callback: goes later
            m_nextTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
        }
        if (m_recorder) {
            m_recorder->Stop();
        }
        if (!m_strOutputPath.empty()) {
            player::RemoveTree(fs::path(m_strOutputPath).parent_path().string());
        }
        DropSourceFolder();  // unlinked files stay readable to a reader still retiring
    }
    m_recorder.reset();
    m_bBusy = false;
    m_bMerging = false;
    m_strURL.clear();
    m_queue.clear();
    IRecordDownloadOwner* owner = std::exchange(m_owner_, nullptr);
    if (owner != nullptr) {
        owner->OnDownloadResult(kind, path, m_user);
    }
}

void CRecordDownloadMgr::Progress(uint32_t percent) {
    if (m_owner_ != nullptr) {
        m_owner_->OnDownloadProgress(percent, m_user);
    }
}
