// The lesson rows' downloads and entry (see lesson_actions.h); homework is in
// lesson_actions_homework.cpp.
#include "lesson_actions.h"

#include <utility>

#include "app/client_log.h"
#include "pages/common/file_launch.h"
#include "lesson_entry.h"
#include "lesson_homework.h"
#include "app/service_domains.h"
#include "app/string_cipher.h"

LessonAddresses CurrentLessonAddresses() {
    return {ucApiDomain, itemDomain, tongjiDomain, aiRoutingDomain, apiCsslCloudDomain,
            liveDomain, tkDomain};
}

LessonActions::LessonActions(LessonActionHost& host, ClassRequestPoster& poster,
                             LessonAddresses addresses, CloudAccount cloud,
                             std::function<LessonClassState()> currentClass)
    : m_host(host),
      m_poster(poster),
      m_addresses(std::move(addresses)),
      m_cloud(std::move(cloud)),
      m_currentClass(std::move(currentClass)) {}

bool LessonActions::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

LessonRecord LessonActions::ReadRecord(const std::string& uid) const {
    const DownloadRecord record = m_host.GetDownloadRecord(uid);
    LessonRecord out;
    out.exists = !record.uid.empty() && m_host.FileExists(record.filePath);
    out.fileStatus = record.fileStatus;
    out.filePath = record.filePath;
    return out;
}

void LessonActions::CheckStaging(const DownParameter& param, int kind) {
    if (!OnOwnerThread()) return;
    const LessonClassState current = m_currentClass ? m_currentClass() : LessonClassState{};
    const ClassRequest request =
        BuildStagingRequest(m_addresses.ucApi, StagingCs(param, current.cs));
    // The request carries its own copy: the row (and its tag) may be gone when the reply comes.
    m_poster.Post(request, kResultCheckStaging, [param, kind](HttpResultMsg& result) {
        result.intValue = kind;
        result.SetPayload(param);
    });
}

bool LessonActions::HandleResult(HttpResultMsg& result) {
    if (!OnOwnerThread()) return false;
    if (result.name == kResultCheckStaging) {
        std::optional<DownParameter> param = result.TakePayload<DownParameter>();
        if (!param) {
            LOG_ERROR << "checkStaging without its download parameter";
            return true;
        }
        OnCheckStagingReply(result.data, *param, result.intValue);
        return true;
    }
    if (result.name == kResultCloudDownUrl) {
        if (std::optional<DownParameter> param = result.TakePayload<DownParameter>()) {
            OnCloudReply(result.data, std::move(*param));
        } else {
            LOG_ERROR << "GetCCDownUrl without its download parameter";
        }
        return true;
    }
    return HandleHomeworkResult(result);
}

void LessonActions::OnCheckStagingReply(const std::string& reply, const DownParameter& param,
                                        int kind) {
    const char* handler = kind == kStagingCourseware ? "OnCheckPPTStagingCallback"
                                                     : "OnCheckVideoStagingCallback";
    const StagingReply staging = ParseStagingReply(reply);
    if (!staging.valid) {
        LOG_ERROR << handler << " Failed. reply:[" << reply << "] ";
        return;
    }
    if (!staging.staging) {
        m_host.ShowInstalmentNotice(kInstalmentNotice,
                                    InstalmentPayUrl(m_addresses.item, staging.payNumber),
                                    kInstalmentButton);
        return;
    }
    if (kind == kStagingCourseware) {
        OnCoursewareStaging(param);
    } else if (kind == kStagingReplay) {
        OnReplayStaging(param);
    }
}

void LessonActions::OnCoursewareStaging(const DownParameter& param) {
    switch (DecideCoursewareDownload(param, ReadRecord(param.uid))) {
        case DownloadAction::kClassDataList: m_host.ShowClassDataList(param); break;
        case DownloadAction::kAlreadyQueued: m_host.ShowMessage(kAlreadyQueuedNotice, "确定"); break;
        case DownloadAction::kOpenFile:
            OpenDownloaded(m_host.GetDownloadRecord(param.uid).filePath);
            break;
        case DownloadAction::kQueueFile: ReportAndQueue(param, true, kProviderHttp, {}); break;
        default: break;
    }
}

void LessonActions::OnReplayStaging(const DownParameter& param) {
    const LessonRecord record = ReadRecord(param.uid);
    switch (DecideReplayDownload(param, record)) {
        case DownloadAction::kAlreadyQueued: m_host.ShowMessage(kAlreadyQueuedNotice, "确定"); break;
        case DownloadAction::kPlayGr: m_host.PlayGr(record.filePath); break;
        case DownloadAction::kPlayCcr: m_host.PlayCcr(record.filePath); break;
        case DownloadAction::kOpenFile: OpenDownloaded(record.filePath); break;
        case DownloadAction::kQueueKit:
            ReportAndQueue(param, false, kProviderKit, param.courseVideoId);
            break;
        case DownloadAction::kCloudSearch: SearchCloud(param); break;
        case DownloadAction::kQueueFile: ReportAndQueue(param, false, kProviderHttp, {}); break;
        default: break;
    }
}

void LessonActions::ReportAndQueue(const DownParameter& param, bool courseware, int provider,
                                   const std::string& downloadId) {
    const std::string user = m_host.UserId();
    m_host.PostSignedStatistics(DownloadStatsBody(user, param),
                                courseware ? CoursewareStatsUrl(m_addresses.tongji)
                                           : ReplayStatsUrl(m_addresses.tongji));
    m_host.TrackDownload(courseware, param.classId, param.fileName, param.courseId);
    Queue(param, provider, downloadId);
}

void LessonActions::Queue(const DownParameter& param, int provider,
                          const std::string& downloadId) {
    // The name comes from service text (a course name, an address's extension): it must name
    // one file inside the download folder and nothing else.
    const std::optional<std::string> name = SafeLessonFileName(param.fileName);
    if (!name || !LiesInFolder(m_host.DownloadFolder(), *name)) {
        LOG_WARNING << "download refused: unusable file name uid:[" << param.uid << "]";
        return;
    }
    LessonDownloadTask task;
    task.fileName = *name;
    task.uid = param.uid;
    task.fileUrl = param.fileUrl;
    task.scheduleSerialNum = param.scheduleSerialNum;
    task.lectureSerialNum = param.lectureSerialNum;
    task.currentScheduleId = param.currentScheduleId;
    task.isStandardClass = param.isStandardClass;
    task.videoProvider = provider;
    task.liveDownId = downloadId;
    m_host.AddDownTask(task);
}

void LessonActions::SearchCloud(const DownParameter& param) {
    const ClassRequest request = BuildCloudSearchRequest(m_addresses.cloud, param.courseVideoId,
                                                         m_cloud, m_host.NowSeconds());
    LOG_INFO << "url:[" << request.logUrl << "]";
    m_poster.Post(request, kResultCloudDownUrl,
                  [param](HttpResultMsg& result) { result.SetPayload(param); });
}

void LessonActions::OnCloudReply(const std::string& reply, DownParameter param) {
    const CloudReply cloud = ParseCloudReply(reply);
    switch (cloud.kind) {
        case CloudReply::Kind::kDrop: return;
        case CloudReply::Kind::kFailed: m_host.ShowToast(kCloudFailedToast); return;
        case CloudReply::Kind::kNotGenerated: m_host.ShowToast(kCloudNotGeneratedToast); return;
        case CloudReply::Kind::kUrl: break;
    }
    param.fileName = CloudFileName(param.fileName, cloud.url);
    param.fileUrl = cloud.url;
    const std::string user = m_host.UserId();
    m_host.PostSignedStatistics(DownloadStatsBody(user, param), ReplayStatsUrl(m_addresses.tongji));
    m_host.TrackDownload(false, param.classId, param.fileName, param.courseId);
    Queue(param, kProviderHttp, {});
}

void LessonActions::OnDownComplateHnadle(int endCode, const std::string& uid) {
    if (!OnOwnerThread()) return;
    const std::optional<RowDownloadEnd> end = DecideDownloadEnd(endCode, uid);
    if (!end || !m_host.FinishRowDownload(uid, *end) || !end->report) return;
    const DownloadRecord record = m_host.GetDownloadRecord(uid);
    if (record.scheduleSerialNum.empty()) return;
    const CoursewareReport report =
        BuildCoursewareReport(m_addresses.aiRouting, record, m_host.UserId());
    LOG_INFO << "bodyJsonString:[" << report.body << "]";
    m_host.PostCoursewareReport(report);
}

void LessonActions::OpenDownloaded(const std::string& path) {
    switch (down_page::LaunchForFile(path)) {
        case down_page::FileLaunch::kReplayPlayer:
            m_host.PlayGr(path);
            return;
        case down_page::FileLaunch::kOtherPlayer:
            m_host.PlayCcr(path);
            return;
        case down_page::FileLaunch::kOpenDocument:
            m_host.OpenFile(path);
            return;
        case down_page::FileLaunch::kShowFolder:
            LOG_INFO << "not opened by type, showing its folder. path:[" << path << "]";
            m_host.OpenFile(down_page::FolderOfPath(path));
            return;
    }
}

void LessonActions::OpenLive(const LiveInfo& info) {
    const std::string url = generateLiveUrl(m_addresses.live, info, StringCipherKey());
    if (!url.empty()) m_host.OpenWithTicket(url);
}

void LessonActions::OnPlayClick(const std::optional<LiveInfo>& info) {
    if (!OnOwnerThread() || !info) return;
    // A missing row's record reads as "not downloaded": the live page is the fallback.
    const LessonRecord record = ReadRecord(info->uid);
    switch (DecidePlay(*info, record)) {
        case PlayAction::kOpenLive: OpenLive(*info); break;
        case PlayAction::kPlayGr: m_host.PlayGr(record.filePath); break;
        case PlayAction::kPlayCcr: m_host.PlayCcr(record.filePath); break;
        case PlayAction::kOpenFile:
            OpenDownloaded(record.filePath);
            break;
        case PlayAction::kNothing: break;
    }
}

