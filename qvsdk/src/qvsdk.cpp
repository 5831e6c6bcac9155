// The library's exported functions.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "diag/diag.h"
#include "qvbase/logwrapper.h"
#include "qvnet/threadmanager.h"
#include "qvrecorder/transport.h"
#include "qvsdk/qvsdk.h"
#include "voddownloadimpl.h"
#include "vodtext.h"

namespace {

// Above-normal priority where the process may raise it; a refusal is only logged (ordinary
// users cannot raise a thread's priority under the default scheduler).
void RaisePriority(qvnet::CQvThread* thread, const char* name) {
    sched_param param{};
    int policy = 0;
    if (pthread_getschedparam(thread->GetHandle(), &policy, &param) != 0) {
        return;
    }
    const int top = sched_get_priority_max(policy);
    if (param.sched_priority < top) {
        param.sched_priority += 1;
        const int rv = pthread_setschedparam(thread->GetHandle(), policy, &param);
        if (rv != 0) {
            QV_LOG(QV_LOG_INFO, "InitVodDownloadEnv, priority unchanged, thread=" << name
                                                                                 << ", rv=" << rv);
        }
    }
}

// The exported functions' boundary: nothing thrown inside reaches the caller, whose code
// need not be C++ at all. An exception becomes the kit's result code (and is logged).
template <class Body>
int CatchAll(const char* function, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        QV_LOG(QV_LOG_ERROR, function << ", out of memory");
        return QV_ERROR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        QV_LOG(QV_LOG_ERROR, function << ", failed: " << e.what());
    } catch (...) {
        QV_LOG(QV_LOG_ERROR, function << ", failed");
    }
    return QV_ERROR_FAILURE;
}

}  // namespace

extern "C" {

QVSDK_API int InitVodDownloadEnv() {
    return CatchAll("InitVodDownloadEnv", [] {
        QV_LOG(QV_LOG_INFO, "InitVodDownloadEnv");
        // The library's own layers report into its log (libcurl that cannot be loaded at the
        // first download among them), not to standard error.
        diag::SetSink([](std::string_view area, std::string_view text) {
            QV_LOG(QV_LOG_ERROR, std::string(area).c_str() << ": " << std::string(text).c_str());
        });
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        qvnet::CThreadManager::SetNetThreadNum(
            static_cast<uint16_t>(std::clamp<long>(processors, 1, 64)));
        qvnet::CThreadManager* manager = qvnet::CThreadManager::Instance();
        RaisePriority(manager->GetMainThread(), "main");
        RaisePriority(manager->GetDefaultNetworkThread(), "network");
        return 0;
    });
}

QVSDK_API void ClearVodDownloadEnv() {
    CatchAll("ClearVodDownloadEnv", [] {
        QV_LOG(QV_LOG_INFO, "ClearVodDownloadEnv");
        return 0;
    });
}

QVSDK_API IVodDownload* CreateVodDownload() {
    IVodDownload* download = nullptr;
    CatchAll("CreateVodDownload", [&download] {
        download = new qvsdk::CVodDownloadImpl();
        QV_LOG(QV_LOG_INFO, "CreateVodDownload = " << qvsdk::HexAddress(download).c_str());
        return 0;
    });
    return download;
}

QVSDK_API void DestroyVodDownload(IVodDownload* download) {
    CatchAll("DestroyVodDownload", [download] {
        QV_LOG(QV_LOG_INFO, "DestroyVodDownload = " << qvsdk::HexAddress(download).c_str());
        delete download;
        return 0;
    });
}

QVSDK_API int SetVodDownloadScheme(const char* scheme) {
    return CatchAll("SetVodDownloadScheme", [scheme] { return qvrecorder::SetScheme(scheme); });
}

QVSDK_API int SetVodDownloadCaFile(const char* caFile) {
    return CatchAll("SetVodDownloadCaFile", [caFile] { return qvrecorder::SetCaFile(caFile); });
}

}  // extern "C"
