// Public interface of libqvsdk.so: the download of one recorded lesson per object.
// A caller calls InitVodDownloadEnv once before any object and ClearVodDownloadEnv once at exit;
// per download it creates an IVodDownload, sets it up on its own thread, starts it, and later
// destroys it. Progress reaches the caller's IVodDownloadSink on the library's message thread
// (one dedicated thread per process), one call per status, in the order they were posted, never
// from inside a call into the library: a sink forwards to its own thread.
// Texts passed in are narrow (UTF-8 on this system) and are copied; the library keeps no pointer.
#pragma once

#define QVSDK_API __attribute__((visibility("default")))

// Status values passed to IVodDownloadSink::OnVodDownloadStatus (stored by the client and shown
// in its logs: never renumber).
enum VodDownloadStatus {
  VODDOWNLOAD_BEGIN = 0,    // the sign-in request has been sent (percent 0)
  VODDOWNLOAD_RUNNING = 1,  // downloading: percent 1 at the start, then the progress (2..99)
  VODDOWNLOAD_FIHISH = 2,   // complete: percent 100, error 0
  VODDOWNLOAD_ERROR = 3,    // failed or refused: error says why, percent is the last one reached
  // An unfinished download started again: what the disk holds of it is read back and checked,
  // percent the share checked (0..100). The transfer may run meanwhile; its percent comes again
  // as VODDOWNLOAD_RUNNING when the check ends.
  VODDOWNLOAD_CHECKING = 4,
};

// Error values besides the kit's result codes (10001..10017, 20001..20015) and the site's
// refusal codes (the sign-in reply's "result": 2 fetch failed, 3 and 6 recording or id not found,
// 4 and 5 passwords wrong, 7 account or password wrong, 10 the k value check failed).
inline constexpr int VODDOWNLOAD_ERROR_NOT_JSON = -1;       // the sign-in reply is not JSON
inline constexpr int VODDOWNLOAD_ERROR_LOCAL_FILE = 11;     // the output file cannot be prepared
inline constexpr int VODDOWNLOAD_ERROR_NULL_POINTER = 10005;  // no request object could be made
inline constexpr int VODDOWNLOAD_ERROR_FOUND = 10012;  // the cache folder is in use by another object

class IVodDownload;

// Implemented by the caller. Called on the library's message thread only.
class IVodDownloadSink {
 public:
  virtual void OnVodDownloadStatus(IVodDownload* download, int status, int percent,
                                   int error) = 0;

 protected:
  ~IVodDownloadSink() = default;
};

// One recorded-lesson download. The setters, StartDownload, CancelDownload, PauseDownload and
// ResumeDownload are called on the caller's thread (one thread per object). Destroy it only
// through DestroyVodDownload, after CancelDownload or a final status, once no status for it can
// still be queued for the sink.
class IVodDownload {
 public:
  virtual void SetDomain(const char* domain) = 0;  // host of the recording site, with ":port"
  virtual void SetServiceType(int type) = 0;       // 1 training, anything else webcast
  virtual void SetVodId(const char* id, bool isVodId) = 0;
  virtual void SetLoginInfo(const char* account, const char* password) = 0;
  virtual void SetVodPwd(const char* password) = 0;
  virtual void SetNickName(const char* name) = 0;
  virtual void SetLocalPath(const char* path) = 0;  // the output file (the recording package)
  virtual void SetCachePath(const char* path) = 0;  // working folder; one object per folder
  virtual void SetSink(IVodDownloadSink* sink) = 0;  // not owned; outlives the object
  // 0 when the sign-in request went out; otherwise its result code (also posted as status 3).
  virtual int StartDownload() = 0;
  virtual int CancelDownload() = 0;  // 0; stops the transfer and frees the cache folder
  virtual int PauseDownload() = 0;   // 0
  virtual int ResumeDownload() = 0;  // 0
  virtual ~IVodDownload() = default;
};

extern "C" {
// 0, or the kit's result code when the threads cannot be started (QV_ERROR_OUT_OF_MEMORY out of
// memory, else QV_ERROR_FAILURE); a later call tries again. Sizes the library's network threads and
// starts its message thread. No exported function lets an exception out: CreateVodDownload then
// gives null, the others their result code.
QVSDK_API int InitVodDownloadEnv();
QVSDK_API void ClearVodDownloadEnv();
QVSDK_API IVodDownload* CreateVodDownload();
// Null only logs.
QVSDK_API void DestroyVodDownload(IVodDownload* download);

// Process-wide transport settings, read when an object starts (call before StartDownload).
// scheme: "https" (the default) or "http" for a site without TLS; anything else returns
// QV_ERROR_INVALID_ARG and keeps the current scheme. The site's index and file addresses may only
// use http or https, also after redirects.
QVSDK_API int SetVodDownloadScheme(const char* scheme);
// caFile: a PEM bundle of trusted certificates in place of the system's (null or "" restores the
// system's). TLS peer and host verification are always on. Returns 0, or QV_ERROR_FILE_OPEN when
// the file cannot be read.
QVSDK_API int SetVodDownloadCaFile(const char* caFile);
}
