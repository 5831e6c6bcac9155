// CVodDownloadImpl: one recorded-lesson download. Signs in to the recording site for the
// recording, reads the JSON reply and, when the site accepts, hands the index address to the
// kit's record downloader. A package that an earlier start finished and left whole at the output
// path (its caller killed before it took it) is taken up instead, without a request. Every state
// change reaches the caller's sink as a message posted to qvnet's message thread, in order.
// Threads: the setters, Start/Cancel/Pause/Resume and destruction on the caller's thread (one);
// OnRequestEnd and OnProcess on network threads. Owns the record download; holds one reference
// on the sign-in request; borrows the sink (it outlives the object).
// Internal to qvsdk.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvrecorder/httprequest.h"
#include "qvrecorder/recorddownload.h"
#include "qvsdk/qvsdk.h"
#include "tp/core/msgqueue.h"

namespace qvsdk {

// The fields of an accepted sign-in reply.
struct SignInReply {
    std::string albBak, albBakPort, albPort, connectSvr;
    bool loop = false;
    int siteId = 0;
    std::string tid, vodId, vodSubject, xmlUrl;
};

// The outcome of a sign-in reply body: 0 accepted (`reply` filled), otherwise the error value
// the sink gets (-1 not JSON, the site's refusal code, QV_ERROR_UNEXPECTED a "result" that is
// neither 1 nor a refusal code). Never throws, whatever the body holds.
int ParseSignInReply(const std::string& body, SignInReply* reply);

// The message that carries one status to the sink on the message thread. A status still queued
// when its object is destroyed is dropped: a caller that destroyed the object may free the sink.
class CVodDownloadMsg : public IMsg {
public:
    CVodDownloadMsg(std::shared_ptr<const std::atomic<bool>> alive, IVodDownloadSink* sink,
                    IVodDownload* download, int status, int percent, int error)
        : m_alive(std::move(alive)), m_sink(sink), m_download(download), m_status(status),
          m_percent(percent), m_error(error) {}
    QvResult OnMsgHandled() override;

private:
    std::shared_ptr<const std::atomic<bool>> m_alive;  // false once the object is destroyed
    IVodDownloadSink* m_sink;
    IVodDownload* m_download;  // only handed to the sink
    int m_status, m_percent, m_error;
};

class CVodDownloadImpl : public IVodDownload, public IHttpRequestSink, public IRecordDownloadSink {
public:
    CVodDownloadImpl() = default;
    ~CVodDownloadImpl() override;

    void SetDomain(const char* domain) override;
    void SetServiceType(int type) override;
    void SetVodId(const char* id, bool isVodId) override;
    void SetLoginInfo(const char* account, const char* password) override;
    void SetVodPwd(const char* password) override;
    void SetNickName(const char* name) override;
    void SetLocalPath(const char* path) override;
    void SetCachePath(const char* path) override;
    void SetSink(IVodDownloadSink* sink) override;
    int StartDownload() override;
    int CancelDownload() override;
    int PauseDownload() override;
    int ResumeDownload() override;

    void OnRequestEnd(QvResult result, int status, CDataPackage* body) override;
    void OnProcess(const std::string* trackId, int type, int percent, int error) override;

    // The sign-in address as it is sent (tests).
    std::string SignInUrlForTesting() const { return BuildUrl(false); }

private:
    std::string BuildUrl(bool masked) const;
    void Post(int status, int percent, int error);
    // A package a start before this one finished and left whole at the output path (a process
    // killed before its caller took it): checked, its cache cleared and the finish posted,
    // without a request. False when there is none (qvrecorder/packagefinish.h).
    bool TakeUpFinishedPackage();
    // With m_postMutex held (OnRequestEnd).
    void StartRecord(IRecordDownload* record);
    // Stops and destroys the record download and frees this object's cache-folder entry.
    void EndRecord(const char* operation);

    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<IVodDownloadSink*> m_sink{nullptr};
    CQvRefPtr<IHttpRequest> m_request;  // caller's thread
    // Settings: written by the setters before StartDownload, read by the network threads after.
    std::string m_domain;
    int m_serviceType = 0;
    std::string m_vodId;
    bool m_isVodId = false;
    std::string m_loginName, m_loginPassword, m_vodPassword, m_nickName;
    std::string m_localPath;
    std::string m_userId, m_k;
    std::string m_device = "111";
    std::string m_cachePath;

    SignInReply m_reply;   // the sign-in request's thread
    std::string m_trackId;  // the sign-in request's thread, before the record download starts

    std::mutex m_recordMutex;  // guards m_record
    IRecordDownload* m_record = nullptr;
    // Held while a status is posted together with the step it reports, so that a reply cannot
    // overtake the "sent" status, nor the record downloader's first percent the "started" one.
    // Order: m_postMutex before m_recordMutex; never held while a record download is stopped
    // except when its start failed (it never reported).
    std::mutex m_postMutex;
    std::atomic<int> m_lastPercent{0};
};

}  // namespace qvsdk
