// The QR-code control's logic: asks the sign-on service for a code, fetches its picture, polls
// the code's status and tells the owner window what happened. UI thread only (built there; the
// HTTP and SDK completions only forward to it, the poller thread only sends requests). Borrows
// the owner and the view, which outlive it; owns its poller (stopped and joined when this goes)
// and its forwarder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "qr_logic.h"
#include "qr_poller.h"
#include "sms_request.h"
#include "sms_ui_forwarder.h"

// The owner window: the sign-in window.
class QrPageHost {
public:
    virtual ~QrPageHost() = default;
    // Confirmed on the phone: the ticket road starts (WM_GET_USER_CONFIG).
    virtual void QrSignedIn(const SignOnTicket& ticket) = 0;
    // Scanned, not yet confirmed (WM_QRCODE_SACN_FINISHED).
    virtual void QrScanned(const QRCodeScanInfo& info) = 0;
    // Cancelled on the phone (WM_QRCODE_LOGIN_CANCEL): the owner stops both controls' polls
    // and goes back to its mode's page.
    virtual void QrCancelled() = 0;
};

// The control's children, filled on the UI thread.
class QrCodeView {
public:
    virtual ~QrCodeView() = default;
    // Lab_qrcode shows the picture file; the mask, the tip and the reload button hide.
    virtual void ShowPicture(const std::wstring& path) = 0;
    // The mask, Lab_qrcode_tips (its text when show and not empty) and btn_qrcode_reload
    // (enabled when shown) take `show`.
    virtual void ShowTip(bool show, const std::wstring& text) = 0;
    virtual void EnableReload(bool enabled) = 0;
};

// Fetches a picture address into a local file; `done` gets (result code, UTF-8 path) once, on
// any thread. False when the fetch did not start (done is then never called).
using QrPictureFetcher =
    std::function<bool(const std::string& url, std::function<void(int, const std::string&)> done)>;
// The IM SDK's resource download: http and https only, TLS verified.
QrPictureFetcher DefaultQrPictureFetcher();

struct QrControllerDeps {
    SignOnSender sender = DefaultSignOnSender();
    QrPictureFetcher fetcher = DefaultQrPictureFetcher();
    std::shared_ptr<QrPollClock> clock = SteadyQrPollClock();
    // Milliseconds since 1970 UTC, for the code request.
    std::function<int64_t()> unixMillis;
};

class QrCodeController {
public:
    QrCodeController(QrPageHost* host, QrCodeView* view, QrControllerDeps deps = {});
    // Stops and joins the poller.
    ~QrCodeController();
    QrCodeController(const QrCodeController&) = delete;
    QrCodeController& operator=(const QrCodeController&) = delete;

    // The owner wants a fresh code: the ticket is forgotten, then GetQRCodeURL.
    void RefreshQRCode();
    // The reload button: deletes the shown picture, disables the button and requests a code.
    // False when the request did not start.
    bool GetQRCodeURL();
    // Stops polling (the thread is joined), forgets the ticket, cancels the request in flight.
    void StopCheckQRCode();

    bool IsPolling() const;
    const std::string& Ticket() const { return m_ticket; }
    const std::wstring& ImagePath() const { return m_imagePath; }
    uint64_t StatusRequestsSentForTesting() const { return m_poller.SentForTesting(); }
    bool StatusPendingForTesting() const { return m_poller.IsPending(); }

private:
    void OnCodeUrl(const QrCodeReply& reply);
    void LoadQRCodeByUrl(const std::string& returnUrl);
    void OnPicture(const std::string& ticket, int code, const std::string& path);
    void StartCheckQRCode();
    HttpRequestID SendStatus(const std::string& ticket, uint64_t generation);
    void OnStatus(const std::string& ticket, uint64_t generation, const SignOnReply& reply);
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    QrPageHost* m_host;  // outlives this
    QrCodeView* m_view;  // outlives this
    QrControllerDeps m_deps;
    std::string m_ticket;      // the shown code's ticket; UI thread only
    std::wstring m_imagePath;  // the shown code's picture file; UI thread only
    QrPoller m_poller;
    // Declared last: destroyed first, so no forwarded completion reaches a half-gone object.
    std::unique_ptr<PageUiForwarder> m_forwarder;
};
