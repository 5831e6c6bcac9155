// The QR-code control's logic (see qr_controller.h).
#include "qr_controller.h"

#include <chrono>

#include "app/base_util.h"
#include "app/client_log.h"
#include "imsdk/nim_cpp.h"

namespace {

int64_t SystemUnixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

QrPictureFetcher DefaultQrPictureFetcher() {
    return [](const std::string& url, std::function<void(int, const std::string&)> done) {
        return nim::NOS::DownloadResource(url, std::move(done));
    };
}

QrCodeController::QrCodeController(QrPageHost* host, QrCodeView* view, QrControllerDeps deps)
    : m_host(host),
      m_view(view),
      m_deps(std::move(deps)),
      m_poller(m_deps.clock),
      m_forwarder(std::make_unique<PageUiForwarder>()) {
    if (!m_deps.unixMillis) {
        m_deps.unixMillis = SystemUnixMillis;
    }
}

QrCodeController::~QrCodeController() {
    m_poller.Stop();
}

bool QrCodeController::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_forwarder->OnOwnerThread(where);
}

void QrCodeController::RefreshQRCode() {
    if (!OnOwnerThread()) {
        return;
    }
    m_ticket.clear();
    GetQRCodeURL();
}

bool QrCodeController::GetQRCodeURL() {
    if (!OnOwnerThread()) {
        return false;
    }
    if (!m_imagePath.empty()) {
        DeleteFileByPath(m_imagePath);
        m_imagePath.clear();
    }
    m_view->EnableReload(false);
    const SignOnRequest request = BuildQrCodeUrlRequest(m_deps.unixMillis());
    const UiThreadPost post = m_forwarder->Post();
    QrCodeController* self = this;
    auto completion = [post, self, request](bool ok, int code, const std::string& reply) {
        LogSignOnCompletion("QrCodeController::OnCodeUrl", ok, code, reply, request);
        const QrCodeReply parsed = ParseQrCodeReply(ok, code, reply);
        post.Run([self, &parsed] { self->OnCodeUrl(parsed); });
    };
    if (m_deps.sender(request, std::move(completion)) == 0) {
        m_view->ShowTip(true, kQrRequestFailedText);
        return false;
    }
    return true;
}

void QrCodeController::OnCodeUrl(const QrCodeReply& reply) {
    switch (reply.kind) {
        case QrCodeReply::Kind::kFailure:
            m_view->ShowTip(true, kQrRequestFailedText);
            break;
        case QrCodeReply::Kind::kNotJson:
            break;
        case QrCodeReply::Kind::kRefused:
            m_view->ShowTip(true, reply.message);
            break;
        case QrCodeReply::Kind::kCode:
            m_ticket = reply.ticket;
            LoadQRCodeByUrl(reply.returnUrl);
            break;
    }
}

void QrCodeController::LoadQRCodeByUrl(const std::string& returnUrl) {
    const std::string url = BuildQrPictureUrl(returnUrl, m_ticket);
    const UiThreadPost post = m_forwarder->Post();
    QrCodeController* self = this;
    const std::string ticket = m_ticket;
    auto done = [post, self, ticket](int code, const std::string& path) {
        post.Run([self, &ticket, code, &path] { self->OnPicture(ticket, code, path); });
    };
    if (url.empty() || !m_deps.fetcher(url, std::move(done))) {
        LOG_WARNING << "the code's picture address was refused or its fetch did not start";
        m_view->ShowTip(true, kQrLoadFailedText);
    }
}

void QrCodeController::OnPicture(const std::string& ticket, int code, const std::string& path) {
    const std::wstring file = UTF8ToUTF16(path);
    const bool exists = !file.empty() && FilePathIsExist(file, false);
    if (ticket != m_ticket) {
        // A picture of a code that was replaced meanwhile: the newer code's picture follows.
        if (exists) {
            DeleteFileByPath(file);
        }
        return;
    }
    m_imagePath = file;
    if (exists && code == 200) {
        LOG_VERBOSE << "加载二维码";
        m_view->ShowPicture(m_imagePath);
        StartCheckQRCode();
        return;
    }
    if (exists) {
        DeleteFileByPath(file);
    }
    m_imagePath.clear();
    LOG_VERBOSE << "加载二维码失败";
    m_view->ShowTip(true, kQrLoadFailedText);
}

void QrCodeController::StartCheckQRCode() {
    m_poller.Start(m_ticket, [this](const std::string& ticket, uint64_t generation) {
        return SendStatus(ticket, generation);
    });
}

// The poller thread: builds and posts one status request; its answer goes to the UI thread.
HttpRequestID QrCodeController::SendStatus(const std::string& ticket, uint64_t generation) {
    const SignOnRequest request = BuildQrStatusRequest(ticket);
    const UiThreadPost post = m_forwarder->Post();
    QrCodeController* self = this;
    auto completion = [post, self, request, ticket, generation](bool ok, int code,
                                                                const std::string& reply) {
        LogSignOnCompletion("QrCodeController::OnStatus", ok, code, reply, request);
        const SignOnReply parsed = ParseSignOnReply(ok, code, reply);
        post.Run([self, &ticket, generation, &parsed] { self->OnStatus(ticket, generation, parsed); });
    };
    return m_deps.sender(request, std::move(completion));
}

void QrCodeController::OnStatus(const std::string& ticket, uint64_t generation,
                                const SignOnReply& reply) {
    if (ticket != m_ticket) {
        LOG_VERBOSE << "ticket is unavailable: a reply for an earlier code";
        m_poller.RequestAnswered(generation);
        return;
    }
    const QrStatusAction action = DecideQrStatus(reply);
    switch (action.kind) {
        case QrStatusAction::Kind::kConfirmed:
            // The request stays pending: nothing more goes out until the owner stops the poll.
            LOG_VERBOSE << "Send Message WM_GET_USER_CONFIG";
            m_host->QrSignedIn(action.ticket);
            break;
        case QrStatusAction::Kind::kScanned:
            LOG_VERBOSE << "Send Message WM_QRCODE_SACN_FINISHED";
            m_poller.RequestAnswered(generation);
            m_host->QrScanned({ticket, action.headIconUrl});
            break;
        case QrStatusAction::Kind::kExpired:
            LOG_VERBOSE << "Send Message WM_QRCODE_TIMEOUT";
            m_view->ShowTip(true, kQrExpiredText);
            StopCheckQRCode();
            break;
        case QrStatusAction::Kind::kCancelled:
            LOG_VERBOSE << "Send Message WM_QRCODE_LOGIN_CANCEL";
            m_host->QrCancelled();
            break;
        case QrStatusAction::Kind::kKeepPolling:
            m_poller.RequestAnswered(generation);
            break;
    }
}

void QrCodeController::StopCheckQRCode() {
    if (!OnOwnerThread()) {
        return;
    }
    m_poller.Stop();
    m_ticket.clear();
}

bool QrCodeController::IsPolling() const {
    return m_poller.IsRunning();
}
