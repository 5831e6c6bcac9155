// CGrDownLoadManager: one recorded-lesson download of a worker (CDownLoader) through the
// recorded-lesson library. It owns the library's download object, names the output and cache
// paths, starts it, and as its sink forwards every status to the UI thread through the engine
// window; the engine then asks HandleStatus what to show. UI thread for everything but
// OnVodDownloadStatus (the library's message thread, which only posts). Owned by its worker.
#pragma once

#include <cstdint>
#include <string>

#include "qvsdk/qvsdk.h"

class CGrDownLoadManager : public IVodDownloadSink {
public:
    // Makes the download object; `workerId` names the worker in the posted statuses.
    explicit CGrDownLoadManager(uint64_t workerId);
    // Destroys the download object. Only after a final status (finish or error) or, for a
    // cancelled object, never: the library may still hold statuses for it (see CDownManager).
    ~CGrDownLoadManager();
    CGrDownLoadManager(const CGrDownLoadManager&) = delete;
    CGrDownLoadManager& operator=(const CGrDownLoadManager&) = delete;

    // Output file: the target's folder + recordingId + ".gr"; cache folder: CacheFolderFor. 0 when
    // the sign-in request went out (or without a download object), QV_ERROR_INVALID_ARG (Invalid
    // Arg) for a recording id that is not a plain file name, else the library's result.
    int StartDownload(std::string domain, std::string downId, std::string recordingId,
                      std::string targetPath);

    // The library's message thread: posts the status to the engine window, nothing else.
    void OnVodDownloadStatus(IVodDownload* download, int status, int percent, int error) override;

    // What the engine does with one status, on the UI thread (logged here).
    enum class StatusAction { kNone, kProgress, kChecking, kFinished, kFailed };
    StatusAction HandleStatus(int status, int percent, int error, int* shownPercent);

    void Pause();   // PauseDownload and the stop flag: running progress shows -1
    void Resume();  // clears the flag, ResumeDownload
    void Cancel();  // CancelDownload: the library frees the cache folder
    // Deletes the output file and the cache folder with what it holds (after Cancel).
    void DeleteFiles();
    // The target's folder + "GrVideoCache/" + the MD5 of the task's uid: the same for every
    // start of one task. Any thread.
    static std::string CacheFolderFor(const std::string& targetPath, const std::string& downId);

    IVodDownload* Download() const { return m_download; }
    const std::string& OutputFile() const { return m_outputFile; }
    const std::string& CacheFolder() const { return m_cacheFolder; }
    bool StopFlag() const { return m_stopDownload; }

private:
    IVodDownload* m_download = nullptr;
    const uint64_t m_workerId;
    std::string m_downId;
    std::string m_cacheFolder;
    std::string m_outputFile;
    bool m_stopDownload = false;  // UI thread
};

// The text shown for a library error value (each ends with a blank).
std::wstring GetVodErrorText(int error);

// The library's object factory, replaceable by tests (both null: the library's own).
struct VodDownloadFactory {
    IVodDownload* (*create)() = nullptr;
    void (*destroy)(IVodDownload*) = nullptr;
};
void SetVodDownloadFactoryForTesting(VodDownloadFactory factory);
