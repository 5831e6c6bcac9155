/*
 * Drives one recorded-lesson download object from its settings to the statuses its sink receives.
 * The setters trim and percent-encode what goes into the sign-in query. StartDownload checks the
 * host, ends any earlier run, and then either takes up a package already finished at the output
 * path or sends the sign-in. OnRequestEnd turns an accepted reply into a prepared output file, a
 * claimed cache folder and a started record download, and OnProcess maps that download's reports
 * to statuses. Every status goes through Post, which queues a message carrying the shared alive
 * flag to the main thread. m_postMutex keeps each status behind the step it reports, and
 * m_recordMutex guards the record pointer that the caller's thread pauses, resumes and ends.
 */
#include "voddownloadimpl.h"

#include <algorithm>
#include <cstdlib>

#include "cachefolders.h"
#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"
#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"
#include "qvnet/threadmanager.h"
#include "qvrecorder/packagefinish.h"
#include "qvrecorder/transport.h"
#include "vodtext.h"

namespace qvsdk {
namespace {

// The sign-in request waits as long as the site takes; a stalled one still fails.
constexpr int kSignInTimeout = -1;

// Lets the log lines and the encoders take a null C string as an empty one, so no setter needs a
// null check of its own.
const char* OrEmpty(const char* text) {
    return text == nullptr ? "" : text;
}

}  // namespace

// The reply is reset before anything is read, so a refused or broken body never leaves fields from
// an earlier reply behind. A body that is not a JSON object gives VODDOWNLOAD_ERROR_NOT_JSON. A
// "result" read as text "1" (the tests show a JSON number 1 reads as "1" too) is an acceptance;
// any other text is a refusal code.
int ParseSignInReply(const std::string& body, SignInReply* reply) {
    *reply = SignInReply{};
    Json::Value root;
    if (!jsonsafe::Parse(body, &root) || !root.isObject()) {
        return VODDOWNLOAD_ERROR_NOT_JSON;
    }
    const std::string result = jsonsafe::GetText(root, "result");
    if (result != "1") {
        // atoi keeps only the leading integer. "7.9" gives the refusal code 7, while an empty,
        // missing or non-numeric "result" gives 0 and so QV_ERROR_UNEXPECTED.
        const int code = std::atoi(result.c_str());
        // A "result" that is no refusal code must not read as success (0) or acceptance (1).
        return code == 0 || code == 1 ? QV_ERROR_UNEXPECTED : code;
    }
    // The jsonsafe getters read mistyped members without throwing. The tests show a number xmlUrl
    // 5 read as "5", a string siteId "12" read as 12, and null or container values read as "" or
    // 0.
    reply->albBak = jsonsafe::GetText(root, "albBak");
    reply->albBakPort = jsonsafe::GetText(root, "albBakPort");
    reply->albPort = jsonsafe::GetText(root, "albPort");
    reply->connectSvr = jsonsafe::GetText(root, "connectSvr");
    reply->loop = jsonsafe::GetBool(root, "loop");
    reply->siteId = jsonsafe::GetInt(root, "siteId");
    reply->tid = jsonsafe::GetText(root, "tid");
    reply->vodId = jsonsafe::GetText(root, "vodId");
    reply->vodSubject = jsonsafe::GetText(root, "vodSubject");
    reply->xmlUrl = jsonsafe::GetText(root, "xmlUrl");
    return 0;
}

// Runs on the message thread. The alive flag is checked there rather than at posting time, so a
// status queued before its object was destroyed is dropped even if the sink has since been freed.
QvResult CVodDownloadMsg::OnMsgHandled() {
    if (m_sink != nullptr && m_alive->load()) {
        m_sink->OnVodDownloadStatus(m_download, m_status, m_percent, m_error);
    }
    return QV_OK;
}

// The alive flag is cleared first, so anything already queued or posted during teardown is
// dropped. Then the sign-in is cancelled and released, and EndRecord destroys the record download
// and leaves the cache folder.
CVodDownloadImpl::~CVodDownloadImpl() {
    m_alive->store(false);
    if (m_request != nullptr) {
        m_request->Cancel();
        m_request.Reset();
    }
    EndRecord("CVodDownloadImpl::~CVodDownloadImpl");
}

// The host is only trimmed here, not encoded; StartDownload refuses anything IsPlainHost rejects
// before a request is made.
void CVodDownloadImpl::SetDomain(const char* domain) {
    QV_LOG(QV_LOG_INFO, "SetDomain = " << OrEmpty(domain) << this);
    // A host with its port: trimmed only, ":" and "-" must survive.
    m_domain = TrimSpaces(domain);
}

void CVodDownloadImpl::SetServiceType(int type) {
    QV_LOG(QV_LOG_INFO, "SetServiceType = " << type << this);
    m_serviceType = type;
}

// The id is trimmed, then percent-encoded. The tests show " 10 01\t" sent as "10+01".
void CVodDownloadImpl::SetVodId(const char* id, bool isVodId) {
    QV_LOG(QV_LOG_INFO, "SetVodId = " << OrEmpty(id) << ", isVodId = " << (isVodId ? 1 : 0)
                                      << this);
    m_vodId = UrlEncodeUtf8(TrimSpaces(id));
    m_isVodId = isVodId;
}

// The account is trimmed but the password is only encoded, so spaces in a password are kept: "p&w
// d" is sent as "p%26w+d".
void CVodDownloadImpl::SetLoginInfo(const char* account, const char* password) {
    QV_LOG(QV_LOG_INFO, "SetLoginInfo : LoginAccount = " << OrEmpty(account)
                                                         << ", LoginPwd = " << "******" << this);
    m_loginName = UrlEncodeUtf8(TrimSpaces(account));
    m_loginPassword = UrlEncodeUtf8(OrEmpty(password));
}

void CVodDownloadImpl::SetVodPwd(const char* password) {
    QV_LOG(QV_LOG_INFO, "SetVodPwd = " << "******" << this);
    m_vodPassword = UrlEncodeUtf8(OrEmpty(password));
}

void CVodDownloadImpl::SetNickName(const char* name) {
    QV_LOG(QV_LOG_INFO, "SetNickName = " << OrEmpty(name) << this);
    m_nickName = UrlEncodeUtf8(TrimSpaces(name));
}

void CVodDownloadImpl::SetLocalPath(const char* path) {
    QV_LOG(QV_LOG_INFO, "SetLocalPath = " << OrEmpty(path) << this);
    m_localPath = TrimSpaces(path);
}

void CVodDownloadImpl::SetCachePath(const char* path) {
    QV_LOG(QV_LOG_INFO, "SetCachePath = " << OrEmpty(path) << this);
    m_cachePath = TrimSpaces(path);
}

void CVodDownloadImpl::SetSink(IVodDownloadSink* sink) {
    QV_LOG(QV_LOG_INFO, "SetSink = " << HexAddress(sink).c_str() << this);
    // Atomic because Post reads the sink from the network threads as well as from the caller's
    // thread.
    m_sink.store(sink);
}

// The scheme comes from the process-wide transport settings, not from this object. With masked
// true the passwords are written as "******", which is the form used in the log line of
// StartDownload.
std::string CVodDownloadImpl::BuildUrl(bool masked) const {
    SignInQuery query;
    query.scheme = qvrecorder::GetTransportSettings().scheme;
    query.domain = m_domain;
    query.serviceType = m_serviceType;
    query.vodId = m_vodId;
    query.isVodId = m_isVodId;
    query.loginName = m_loginName;
    query.loginPassword = m_loginPassword;
    query.vodPassword = m_vodPassword;
    query.nickName = m_nickName;
    query.k = m_k;
    query.device = m_device;
    query.userId = m_userId;
    return BuildSignInUrl(query, masked);
}

// Every outcome is both returned and posted, except a take-up, which posts a finish at 100 and
// returns 0. An invalid host and a missing request object post their error at percent 0, with no
// begin status before it.
int CVodDownloadImpl::StartDownload() {
    QV_LOG(QV_LOG_INFO, "StartDownload ..." << this);
    QV_LOG(QV_LOG_INFO, "strURL = " << BuildUrl(true).c_str());
    // Reset so that a failure posted before any progress reports percent 0, not the last percent
    // of an earlier start.
    m_lastPercent = 0;
    if (!IsPlainHost(m_domain)) {
        QV_LOG(QV_LOG_WARN, "CVodDownloadImpl::StartDownload, refused domain" << this);
        Post(VODDOWNLOAD_ERROR, 0, QV_ERROR_INVALID_ARG);
        return QV_ERROR_INVALID_ARG;
    }
    // Adopt takes over the reference that CreateHttpRequest returns, so m_request holds the only
    // reference this object keeps.
    auto request = CQvRefPtr<IHttpRequest>::Adopt(CreateHttpRequest());
    if (request == nullptr) {
        QV_LOG(QV_LOG_WARN, "CVodDownloadImpl::StartDownload, no request object" << this);
        Post(VODDOWNLOAD_ERROR, 0, QV_ERROR_NULL_POINTER);
        return QV_ERROR_NULL_POINTER;
    }
    // A new start replaces the sign-in and the download of an earlier one.
    if (m_request != nullptr) {
        m_request->Cancel();
        // Ending the earlier record download also frees this object's cache-folder entry, so the
        // new sign-in can claim the folder again.
        EndRecord("CRecordDownload::CancelDownload");
    }
    m_request = std::move(request);
    // Checked only after the earlier run is ended, so a package left finished at the output path
    // is reported without any request to the site.
    if (TakeUpFinishedPackage()) {
        return 0;
    }
    // The reply may arrive before Get returns: its statuses wait until "sent" is posted.
    std::lock_guard<std::mutex> order(m_postMutex);
    const QvResult rv = m_request->Get(BuildUrl(false), this, kSignInTimeout);
    if (rv != QV_OK) {
        // A failed send posts its error at percent 0 and no begin status. Because the lock is
        // still held, a reply raced in by the request cannot post first.
        Post(VODDOWNLOAD_ERROR, 0, rv);
    } else {
        Post(VODDOWNLOAD_BEGIN, 0, 0);
    }
    return rv;
}

// Needs both paths set. A folder held by another object skips the take-up, and that start then
// fails later in OnRequestEnd with VODDOWNLOAD_ERROR_FOUND.
bool CVodDownloadImpl::TakeUpFinishedPackage() {
    // A folder another object holds is being written: its start reports it after the sign-in.
    if (m_localPath.empty() || m_cachePath.empty() || IsCacheFolderHeld(m_cachePath) ||
        !qvrecorder::TakeUpWholePackage(m_cachePath, m_localPath)) {
        return false;
    }
    QV_LOG(QV_LOG_INFO, "StartDownload, the package is whole at the output path: finished"
                            << this);
    m_lastPercent = 100;
    Post(VODDOWNLOAD_FIHISH, 100, 0);
    return true;
}

// The body is flattened into a local string before the lock, so the parse works on a private copy.
// Every status from here on is posted with m_postMutex held.
void CVodDownloadImpl::OnRequestEnd(QvResult result, int status, CDataPackage* body) {
    const std::string text = body != nullptr ? body->FlattenPackage().c_str() : "";
    QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnRequestEnd  rv =" << result << ",strData="
                                                                << text.c_str());
    std::lock_guard<std::mutex> order(m_postMutex);
    // From the reply on, any failure reports percent 1. OnProcess keeps running percents at 2 or
    // above, so the numbers never step back.
    m_lastPercent = 1;
    if (result != QV_OK) {
        QV_LOG(QV_LOG_WARN, "CVodDownloadImpl::OnRequestEnd, http status=" << status << this);
        Post(VODDOWNLOAD_ERROR, 1, result);
        return;
    }
    // m_reply stays alive after this call: StartRecord hands a pointer to its xmlUrl to the record
    // downloader.
    const int verdict = ParseSignInReply(text, &m_reply);
    if (verdict != 0) {
        Post(VODDOWNLOAD_ERROR, 1, verdict);
        return;
    }
    m_trackId = CreateTrackId();
    if (!PrepareLocalFile(m_localPath)) {
        Post(VODDOWNLOAD_ERROR, 1, VODDOWNLOAD_ERROR_LOCAL_FILE);
        return;
    }
    // The folder claim comes after the output file is prepared. A folder already held by another
    // object ends this start with VODDOWNLOAD_ERROR_FOUND, and the "count=1" log line is matched
    // by a test.
    if (!EnterCacheFolder(m_cachePath, this, "CVodDownloadImpl::OnRequestEnd")) {
        QV_LOG(QV_LOG_WARN, "CVodDownloadImpl::OnRequestEnd, count=" << 1);
        Post(VODDOWNLOAD_ERROR, 1, VODDOWNLOAD_ERROR_FOUND);
        return;
    }
    StartRecord(CreateRecordDownload(m_cachePath.c_str()));
}

// The record pointer is stored under m_recordMutex so Pause, Resume and EndRecord on the caller's
// thread see it. Start receives pointers to member strings, which therefore must not be reassigned
// while the download runs.
void CVodDownloadImpl::StartRecord(IRecordDownload* record) {
    QvResult rv;
    {
        // StartDownload ended any earlier record download before this sign-in was sent.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_record = record;
        rv = record->Start(this, &m_reply.xmlUrl, &m_localPath, &m_trackId);
    }
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_WARN, "CVodDownloadImpl::OnRequestEnd, start failed rv=" << rv << this);
        // A failed start is destroyed at once and the folder is left, with m_postMutex still held;
        // the header allows this because a download that failed to start never reported.
        EndRecord("CVodDownloadImpl::OnRequestEnd");
        Post(VODDOWNLOAD_ERROR, 1, rv);
        return;
    }
    // Posted while m_postMutex is still held, so the downloader's first OnProcess, which waits for
    // the same mutex, can only post after this "started" status.
    Post(VODDOWNLOAD_RUNNING, 1, 0);
}

// The type codes follow the log labels: 0 begin (logged only), 1 running, 2 finish, 3 failure, 4
// checking. Any other type is ignored without a status.
void CVodDownloadImpl::OnProcess(const std::string* trackId, int type, int percent, int error) {
    const char* id = trackId != nullptr ? trackId->c_str() : "";
    std::lock_guard<std::mutex> order(m_postMutex);
    switch (type) {
        case 0:
            QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnProcess [Begin] strTrackID =" << id);
            break;
        case 1:
            QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnProcess [Running] nPercent =" << percent
                                    << ",strTrackID=" << id);
            // Raises low percents to 2 so they never fall back to the 1 posted for the sign-in:
            // running 0 and 1 are both posted as 2, while 50 stays 50.
            percent = percent < 2 ? 2 : percent;
            m_lastPercent = percent;
            Post(VODDOWNLOAD_RUNNING, percent, 0);
            break;
        case 2:
            QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnProcess [Finish] strTrackID =" << id);
            // Only the folder entry is released here. The record download itself stays until
            // EndRecord or destruction destroys it.
            LeaveCacheFolder(m_cachePath, this, "CRecordDownload::OnProcessStatus");
            m_lastPercent = 100;
            Post(VODDOWNLOAD_FIHISH, 100, 0);
            break;
        case 3:
            QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnProcess [Failure] strTrackID =" << id);
            LeaveCacheFolder(m_cachePath, this, "CRecordDownload::OnProcessStatus");
            // A failure carries the last posted percent. After a running 50, a failure with error
            // 20004 posts (error, 50, 20004).
            Post(VODDOWNLOAD_ERROR, m_lastPercent, error);
            break;
        case 4:
            QV_LOG(QV_LOG_INFO, "CVodDownloadImpl::OnProcess [Checking] nPercent =" << percent
                                    << ",strTrackID=" << id);
            // Checking percents are clamped to 0..100 and do not change m_lastPercent, so a later
            // failure still reports the last running percent.
            Post(VODDOWNLOAD_CHECKING, std::clamp(percent, 0, 100), 0);
            break;
        default:
            break;
    }
}

// The request is cancelled but kept; the next StartDownload or the destructor releases it. Returns
// 0 whether or not anything was running.
int CVodDownloadImpl::CancelDownload() {
    QV_LOG(QV_LOG_INFO, "CancelDownload ..." << this);
    // A sign-in still under way must not start the download after the cancel.
    if (m_request != nullptr) {
        m_request->Cancel();
    }
    EndRecord("CRecordDownload::CancelDownload");
    return 0;
}

// The pointer is taken out under the lock, and the download is destroyed after the lock is
// released, so m_recordMutex is never held while it is stopped. The folder is left even when there
// was no record, which frees an entry claimed before a record existed.
void CVodDownloadImpl::EndRecord(const char* operation) {
    IRecordDownload* record;
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        record = m_record;
        m_record = nullptr;
    }
    if (record != nullptr) {
        DestroyRecordDownload(record);  // stops it: no report arrives after this
    }
    LeaveCacheFolder(m_cachePath, this, operation);
}

// Does nothing while there is no record download, such as during the sign-in or after the end.
// Pause and resume are not reported as statuses.
int CVodDownloadImpl::PauseDownload() {
    QV_LOG(QV_LOG_INFO, "PauseDownload ..." << this);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (m_record != nullptr) {
        m_record->Pause();
    }
    return 0;
}

int CVodDownloadImpl::ResumeDownload() {
    QV_LOG(QV_LOG_INFO, "ResumeDownload ..." << this);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (m_record != nullptr) {
        m_record->Resume();
    }
    return 0;
}

// The sink is read once, so a status is queued for the sink set at posting time. Without a sink
// nothing is queued. Messages reach the main thread's queue in the order they are posted, and each
// one shares the alive flag.
void CVodDownloadImpl::Post(int status, int percent, int error) {
    IVodDownloadSink* sink = m_sink.load();
    if (sink == nullptr) {
        return;
    }
    qvnet::CThreadManager::Instance()->GetMainThread()->GetMsgQueue()->Post(
        new CVodDownloadMsg(m_alive, sink, this, status, percent, error));
}

}  // namespace qvsdk
