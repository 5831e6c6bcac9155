#include "tp/core/acereactorwin32message.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <new>

#include "qvbase/logwrapper.h"
#include "tp/core/tplog.h"
#include "tp/core/msgqueue.h"

namespace {

constexpr int kMaxEventsPerWait = 64;

std::atomic<int32_t> s_tickForTesting{CACEReactorWin32Message::kTickMs};

uint64_t MakeToken(OS_HANDLE fd, uint32_t generation) {
    return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}

int SocketError(OS_HANDLE fd) {
    int err = 0;
    socklen_t length = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
        return errno;
    }
    return err;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CACEReactorWin32Message

CACEReactorWin32Message::CACEReactorWin32Message() = default;

CACEReactorWin32Message::~CACEReactorWin32Message() {
    if (m_open.load()) {
        CACEReactorWin32Message::Close();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
}

void CACEReactorWin32Message::SetTickForTesting(int32_t ms) {
    s_tickForTesting.store(ms > 0 ? ms : -1);
}

QvResult CACEReactorWin32Message::Open(CThreadWrapper* thread) {
    if (m_open.load()) {
        QvAssertFailed("acereactorwin32message.cpp", 153, "!m_hwndNotify");
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    QvResult rv = CACEReactor::Open(thread);
    if (rv != QV_OK) {
        Close();
        return rv;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wakeFd < 0) {
            m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        if (m_wakeFd < 0) {
            QV_LOG(QV_LOG_ERROR,
                   "CACEReactorWin32Message::Open, eventfd() failed! err=" << errno << this);
            rv = QV_ERROR_FAILURE;
        }
    }
    if (rv == QV_OK) {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            QV_LOG(QV_LOG_ERROR,
                   "CACEReactorWin32Message::Open, epoll_create1() failed! err=" << errno << this);
            rv = QV_ERROR_FAILURE;
        }
    }
    if (rv == QV_OK) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u64 = kWakeToken;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0) {
            QV_LOG(QV_LOG_ERROR,
                   "CACEReactorWin32Message::Open, epoll_ctl() failed! err=" << errno << this);
            rv = QV_ERROR_FAILURE;
        }
    }
    if (rv != QV_OK) {
        Close();
        return rv;
    }
    m_tickMs = s_tickForTesting.load();
    m_open.store(true);
    m_stopped.store(false);
    return QV_OK;
}

QvResult CACEReactorWin32Message::PostLoopMsg_i(const CLoopMsg& msg) {
    WakeHook hook = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wakeFd < 0) {
            return QV_ERROR_UNEXPECTED;
        }
        const bool wasEmpty = m_msgs.empty();
        m_msgs.push_back(msg);
        m_msgsWaiting.store(true, std::memory_order_release);
        // The loop looks at the queue before each wait; only a first message must wake it, and
        // not one its own thread posts (it is not waiting then) unless another layer's loop
        // must hear of it.
        if (wasEmpty && (m_wakeHook != nullptr || !OnOwnerThread_i())) {
            WakeLocked_i();
            hook = m_wakeHook;
            context = m_wakeContext;
        }
    }
    if (hook != nullptr) {
        hook(context);  // outside the lock: it posts into another layer's queue
    }
    return QV_OK;
}

void CACEReactorWin32Message::SetWakeHook(WakeHook hook, void* context) {
    if (!CheckOwner_i()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeHook = hook;
    m_wakeContext = hook != nullptr ? context : nullptr;
}

void CACEReactorWin32Message::RemoveWakeHook(void* context) {
    if (!CheckOwner_i()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeHook != nullptr && m_wakeContext == context) {
        m_wakeHook = nullptr;
        m_wakeContext = nullptr;
    }
}

QvResult CACEReactorWin32Message::RunPendingTurn() {
    if (!m_open.load() || IsStopped()) {
        return QV_ERROR_UNEXPECTED;
    }
    if (!CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    RunOneTurn_i(false);
    if (!IsStopped()) {
        CheckTimers_i();
    }
    return QV_OK;
}

void CACEReactorWin32Message::WakeLocked_i() {
    const uint64_t one = 1;
    if (::write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN) {
        QV_LOG(QV_LOG_ERROR, "CACEReactorWin32Message::NotifyHandler, PostMessage() failed! err="
                                 << errno << this);
    }
}

QvResult CACEReactorWin32Message::NotifyHandler(IEventHandler* handler, IEventHandler::MASK mask) {
    const OS_HANDLE handle = handler != nullptr ? handler->GetHandle() : OS_INVALID_HANDLE;
    const QvResult rv = PostLoopMsg_i(CLoopMsg{kMsgNotify, handle, mask});
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR, "CACEReactorWin32Message::NotifyHandler, PostMessage() failed! err="
                                 << EBADF << this);
    }
    return rv;
}

QvResult CACEReactorWin32Message::PostSocketEventForTesting(OS_HANDLE handle, uint16_t event,
                                                            uint16_t error) {
    return PostLoopMsg_i(
        CLoopMsg{kMsgSocketEvent, handle, static_cast<uint32_t>(event) | (uint32_t{error} << 16)});
}

QvResult CACEReactorWin32Message::RunEventLoop() {
    if (!IsStopped() && !CheckOwner_i()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    while (!IsStopped()) {
        RunOneTurn_i(true);
    }
    return QV_OK;
}

QvResult CACEReactorWin32Message::StopEventLoop() {
    m_stopped.store(true);
    if (m_msgQueue != nullptr) {
        m_msgQueue->SetStopFlag();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_wakeFd >= 0) {
        WakeLocked_i();
    }
    return QV_OK;
}

QvResult CACEReactorWin32Message::Close() {
    m_stopped.store(true);
    m_open.store(false);
    ForgetSockets_i();
    if (m_epoll >= 0) {
        ::close(m_epoll);
        m_epoll = -1;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_msgs.clear();
        m_msgsWaiting.store(false, std::memory_order_release);
        m_wakeHook = nullptr;
        m_wakeContext = nullptr;
    }
    return CACEReactor::Close();
}

void CACEReactorWin32Message::DrainWake_i() {
    uint64_t count = 0;
    while (::read(m_wakeFd, &count, sizeof count) > 0) {
    }
}

void CACEReactorWin32Message::RunOneTurn_i(bool wait) {
    SyncSocketInterest_i();
    // The flag spares a turn without messages the lock: a message posted after this look
    // either wakes the wait (another thread's) or was posted by this thread, which looks again
    // before its next wait.
    const bool haveMsgs = m_msgsWaiting.load(std::memory_order_acquire);
    epoll_event events[kMaxEventsPerWait];
    const int timeout = haveMsgs || !wait ? 0 : m_tickMs;
    int count = epoll_wait(m_epoll, events, kMaxEventsPerWait, timeout);
    m_turns.fetch_add(1, std::memory_order_relaxed);
    if (count < 0) {
        if (errno != EINTR) {
            QV_LOG(QV_LOG_ERROR, "CACEReactorWin32Message::RunEventLoop, epoll_wait() failed! err="
                                     << errno << this);
        }
        count = 0;
    }
    for (int i = 0; i < count && !IsStopped(); ++i) {
        if (events[i].data.u64 == kWakeToken) {
            DrainWake_i();
        } else {
            OnSocketReady_i(events[i].data.u64, events[i].events);
        }
    }
    // Only what was queued before now: notifications posted by these messages run next turn.
    // The list taken out borrows the spare one's room and gives it back, so turns with messages
    // do not allocate either (a nested turn finds no spare and starts empty).
    std::vector<CLoopMsg> msgs;
    if (m_msgsWaiting.load(std::memory_order_acquire)) {
        msgs.swap(m_msgsSpare);
        std::lock_guard<std::mutex> lock(m_mutex);
        msgs.swap(m_msgs);
        m_msgsWaiting.store(false, std::memory_order_release);
    }
    for (const CLoopMsg& msg : msgs) {
        if (IsStopped()) {
            break;
        }
        OnWindowMessage(msg.message, msg.wParam, msg.lParam);
    }
    const bool hadMsgs = !msgs.empty();
    if (msgs.capacity() > m_msgsSpare.capacity()) {
        msgs.clear();
        m_msgsSpare.swap(msgs);
    }
    if (count == 0 && !hadMsgs && timeout != 0) {
        OnWindowMessage(kMsgTick, 0, 0);
    }
}

void CACEReactorWin32Message::OnWindowMessage(uint32_t message, intptr_t wParam, uint32_t lParam) {
    switch (message) {
        case kMsgSocketEvent: {
            m_socketEvents.fetch_add(1, std::memory_order_relaxed);
            const OS_HANDLE handle = static_cast<OS_HANDLE>(wParam);
            const uint16_t event = static_cast<uint16_t>(lParam & 0xFFFF);
            const uint16_t error = static_cast<uint16_t>(lParam >> 16);
            QvResult reason = error != 0 ? QV_ERROR_NETWORK_SOCKET_ERROR : QV_OK;
            IEventHandler::MASK mask = IEventHandler::NULL_MASK;
            bool known = true;
            switch (event) {
                case FD_READ:
                    mask = IEventHandler::READ_MASK;
                    break;
                case FD_WRITE:
                    mask = IEventHandler::WRITE_MASK;
                    break;
                case FD_ACCEPT:
                    mask = IEventHandler::ACCEPT_MASK;
                    break;
                case FD_CONNECT:
                    mask = IEventHandler::CONNECT_MASK;
                    break;
                case FD_CLOSE:
                    reason = QV_ERROR_NETWORK_SOCKET_CLOSE;
                    break;
                default:
                    known = false;
                    break;
            }
            if (event == FD_CLOSE && error == 0) {
                int remain = 0;
                if (ioctl(handle, FIONREAD, &remain) == 0 && remain > 0) {
                    QV_LOG(QV_LOG_WARN,
                           "CACEReactorWin32Message::Win32SocketWndProc, data remained in the "
                           "handle when closing, recv it. remain="
                               << remain);
                    ProcessHandleEvent(handle, IEventHandler::READ_MASK, reason, false);
                }
            }
            if (event == FD_CLOSE || error != 0) {
                // A peer's orderly end is routine for every connection; a failure is not.
                QV_LOG(error == 0 ? kTpConnLogLevel : QV_LOG_INFO,
                       "CACEReactorWin32Message::Win32SocketWndProc, handle is "
                       "closed. fd=0x"
                           << CLogWrapper::HEX << handle << " mask=" << mask
                           << " errorCode=" << static_cast<int>(error) << " lparam=" << lParam
                           << " rvError=" << reason);
                mask |= IEventHandler::CLOSE_MASK;
            }
            if (known) {
                ProcessHandleEvent(handle, mask, reason, false);
            } else {
                QV_LOG(QV_LOG_WARN,
                       "CACEReactorWin32Message::Win32SocketWndProc, unknown select "
                       "event wparam="
                           << static_cast<long>(wParam) << " lparam=" << lParam);
            }
            if (!IsStopped()) {
                CheckTimers_i();
            }
            break;
        }
        case kMsgNotify:
            ProcessHandleEvent(static_cast<OS_HANDLE>(wParam), lParam, QV_OK, true);
            if (!IsStopped()) {
                CheckTimers_i();
            }
            break;
        case kMsgTick:
            if (!IsStopped()) {
                CheckTimers_i();
            }
            break;
        default:
            break;
    }
}

QvResult CACEReactorWin32Message::OnHandleRegister(OS_HANDLE handle, IEventHandler::MASK mask,
                                                   IEventHandler*) {
    QV_LOG(QV_LOG_ERROR, "CACEReactorWin32Message::OnHandleRegister, inFd=0x"
                             << CLogWrapper::HEX << handle << " inMask=" << mask << this);
    return QV_ERROR_UNEXPECTED;
}

void CACEReactorWin32Message::OnHandleRemoved(OS_HANDLE handle) {
    QV_LOG(QV_LOG_ERROR, "CACEReactorWin32Message::OnHandleRemoved, inFd=0x" << CLogWrapper::HEX
                                                                             << handle << this);
}

// ---------------------------------------------------------------------------------------------
// CWin32AsyncSelectReactor

CWin32AsyncSelectReactor::CWin32AsyncSelectReactor() = default;

CWin32AsyncSelectReactor::~CWin32AsyncSelectReactor() {
    if (tp::GetThreadSocketCallObserver() == this) {
        tp::SetThreadSocketCallObserver(nullptr);
    }
}

QvResult CWin32AsyncSelectReactor::Open(CThreadWrapper* thread) {
    const QvResult rv = CACEReactorWin32Message::Open(thread);
    if (rv == QV_OK) {
        tp::SetThreadSocketCallObserver(this);
    }
    return rv;
}

QvResult CWin32AsyncSelectReactor::Close() {
    if (tp::GetThreadSocketCallObserver() == this) {
        tp::SetThreadSocketCallObserver(nullptr);
    }
    return CACEReactorWin32Message::Close();
}

QvResult CWin32AsyncSelectReactor::OnHandleRegister(OS_HANDLE handle, IEventHandler::MASK mask,
                                                    IEventHandler*) {
    return DoAsyncSelect_i(handle, IEventHandler::ALL_EVENTS_MASK,
                           (mask & IEventHandler::ACCEPT_MASK) != 0);
}

void CWin32AsyncSelectReactor::OnHandleRemoved(OS_HANDLE handle) {
    DoAsyncSelect_i(handle, IEventHandler::NULL_MASK, false);
}

QvResult CWin32AsyncSelectReactor::DoAsyncSelect_i(OS_HANDLE handle, IEventHandler::MASK mask,
                                                   bool mayListen) {
    auto it = m_sockets.find(handle);
    if (it != m_sockets.end()) {
        if (it->second.inEpoll && m_epoll >= 0) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle, nullptr);
        }
        m_sockets.erase(it);
    }
    if (mask == IEventHandler::NULL_MASK) {
        return QV_OK;
    }
    int err = 0;
    if (m_epoll < 0 || handle < 0) {
        err = EBADF;
    }
    CSocketState state;
    // Only a handler that awaits ACCEPT asks the socket whether it listens: a connection's
    // registration (one for every connection) spares the call.
    if (err == 0 && mayListen) {
        int acceptConn = 0;
        socklen_t length = sizeof acceptConn;
        if (getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &acceptConn, &length) != 0) {
            err = errno;
        }
        state.listener = acceptConn != 0;
    }
    if (err == 0) {
        state.generation = ++m_nextGeneration;
        // As a new WSAAsyncSelect does: READ (or ACCEPT) is awaited at once, and a connected
        // socket gets its first WRITE when it is writable.
        state.readArmed = true;
        state.writeArmed = !state.listener;
        epoll_event event{};
        event.events = WantedEvents(state);
        event.data.u64 = MakeToken(handle, state.generation);
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, handle, &event) != 0) {
            err = errno;
        } else {
            state.inEpoll = true;
            state.epollEvents = event.events;
        }
    }
    if (err != 0) {
        QV_LOG(QV_LOG_ERROR,
               "CWin32AsyncSelectReactor::DoAsyncSelect_i, WSAAsyncSelect() failed! "
               "inFd=0x"
                   << CLogWrapper::HEX << handle << " err=" << tp::WsaErrorFromErrno(err) << this);
        return QV_ERROR_UNEXPECTED;
    }
    m_sockets[handle] = state;
    return QV_OK;
}

uint32_t CWin32AsyncSelectReactor::WantedEvents(const CSocketState& state) {
    if (state.closed || state.hupParked) {
        return 0;
    }
    uint32_t events = 0;
    if (state.readArmed && state.acceptRetryAt == CTimeValueWrapper::s_zero) {
        // The peer's close is looked at together with reading: it is delivered once the data
        // before it has been read.
        events |= EPOLLIN | (state.listener ? 0u : uint32_t{EPOLLRDHUP});
    }
    if (state.writeArmed || state.connecting) {
        events |= EPOLLOUT;
    }
    return events;
}

CWin32AsyncSelectReactor::CSocketState* CWin32AsyncSelectReactor::Find_i(OS_HANDLE fd,
                                                                         uint32_t generation) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || (generation != 0 && it->second.generation != generation)) {
        return nullptr;
    }
    return &it->second;
}

void CWin32AsyncSelectReactor::MarkDirty_i(OS_HANDLE fd, CSocketState& state) {
    if (!state.dirty) {
        state.dirty = true;
        m_dirty.push_back(fd);
    }
}

void CWin32AsyncSelectReactor::SyncSocketInterest_i() {
    if (!m_acceptBackoff.empty()) {
        const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
        for (auto it = m_acceptBackoff.begin(); it != m_acceptBackoff.end();) {
            CSocketState* state = Find_i(*it, 0);
            if (state == nullptr) {
                it = m_acceptBackoff.erase(it);
            } else if (state->acceptRetryAt <= now) {
                state->acceptRetryAt = CTimeValueWrapper::s_zero;
                MarkDirty_i(*it, *state);
                it = m_acceptBackoff.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The spare list keeps its capacity: no allocation per turn.
    m_dirtySpare.clear();
    m_dirtySpare.swap(m_dirty);
    for (OS_HANDLE fd : m_dirtySpare) {
        CSocketState* state = Find_i(fd, 0);
        if (state == nullptr) {
            continue;
        }
        state->dirty = false;
        const uint32_t wanted = WantedEvents(*state);
        if (wanted == 0) {
            // Out of the set altogether: a hang-up would otherwise be reported on every wait.
            if (state->inEpoll) {
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                state->inEpoll = false;
                state->epollEvents = 0;
            }
            continue;
        }
        if (state->inEpoll && wanted == state->epollEvents) {
            continue;
        }
        epoll_event event{};
        event.events = wanted;
        event.data.u64 = MakeToken(fd, state->generation);
        const int op = state->inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
        if (epoll_ctl(m_epoll, op, fd, &event) != 0) {
            QV_LOG(QV_LOG_ERROR,
                   "CWin32AsyncSelectReactor::DoAsyncSelect_i, WSAAsyncSelect() "
                   "failed! inFd=0x"
                       << CLogWrapper::HEX << fd << " err=" << tp::GetLastSocketError() << this);
            continue;
        }
        state->inEpoll = true;
        state->epollEvents = wanted;
    }
}

void CWin32AsyncSelectReactor::Deliver_i(OS_HANDLE fd, uint16_t event, int wsaError) {
    OnWindowMessage(
        kMsgSocketEvent, fd,
        static_cast<uint32_t>(event) | (static_cast<uint32_t>(wsaError & 0xFFFF) << 16));
}

void CWin32AsyncSelectReactor::OnSocketReady_i(uint64_t data, uint32_t events) {
    const OS_HANDLE fd = static_cast<OS_HANDLE>(data & 0xFFFFFFFFu);
    const uint32_t generation = static_cast<uint32_t>(data >> 32);
    CSocketState* state = Find_i(fd, generation);
    if (state == nullptr) {
        return;  // the descriptor was closed (and maybe reused) earlier in this batch
    }
    MarkDirty_i(fd, *state);
    if (state->connecting) {
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) {
            return;
        }
        state->connecting = false;
        const int err = SocketError(fd);
        if (err != 0) {
            state->closed = true;
            Deliver_i(fd, FD_CONNECT, tp::WsaErrorFromErrno(err));
            return;
        }
        Deliver_i(fd, FD_CONNECT, 0);
        state = Find_i(fd, generation);
        if (state != nullptr && state->writeArmed) {
            state->writeArmed = false;
            Deliver_i(fd, FD_WRITE, 0);
        }
        return;
    }
    // A pending socket error always shows as EPOLLERR: a hang-up alone asks nothing.
    if ((events & EPOLLERR) != 0) {
        const int err = SocketError(fd);
        if (err != 0) {
            state->closed = true;
            Deliver_i(fd, FD_CLOSE, tp::WsaErrorFromErrno(err));
            return;
        }
    }
    if (!state->listener && (events & (EPOLLRDHUP | EPOLLHUP)) != 0) {
        int remain = 0;
        if (ioctl(fd, FIONREAD, &remain) != 0) {
            remain = 0;
        }
        if (remain == 0) {
            state->closed = true;
            Deliver_i(fd, FD_CLOSE, 0);
            return;
        }
        if (state->readArmed) {
            state->readArmed = false;
            Deliver_i(fd, FD_READ, 0);
        } else {
            state->hupParked = true;  // back when the handler reads again
        }
    } else if ((events & EPOLLIN) != 0 && state->readArmed) {
        state->readArmed = false;
        Deliver_i(fd, state->listener ? FD_ACCEPT : FD_READ, 0);
    }
    state = Find_i(fd, generation);
    if (state != nullptr && (events & EPOLLOUT) != 0 && state->writeArmed) {
        state->writeArmed = false;
        Deliver_i(fd, FD_WRITE, 0);
    }
}

void CWin32AsyncSelectReactor::ForgetSockets_i() {
    if (m_epoll >= 0) {
        for (const auto& [fd, state] : m_sockets) {
            if (state.inEpoll) {
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            }
        }
    }
    m_sockets.clear();
    m_dirty.clear();
    m_acceptBackoff.clear();
}

void CWin32AsyncSelectReactor::OnRecvCalled(OS_HANDLE fd) {
    CSocketState* state = Find_i(fd, 0);
    if (state == nullptr || state->closed) {
        return;
    }
    if (!state->readArmed || state->hupParked) {
        state->readArmed = true;
        state->hupParked = false;
        MarkDirty_i(fd, *state);
    }
}

void CWin32AsyncSelectReactor::OnAcceptCalled(OS_HANDLE fd, int err) {
    CSocketState* state = Find_i(fd, 0);
    if (state == nullptr || state->readArmed) {
        return;
    }
    state->readArmed = true;
    if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // The connection stays queued: re-arming now would report it again at once.
        state->acceptRetryAt = CTimeValueWrapper::GetTimeOfDay() +
                               CTimeValueWrapper(0, static_cast<int32_t>(kAcceptBackoffMs * 1000));
        m_acceptBackoff.push_back(fd);
    }
    MarkDirty_i(fd, *state);
}

void CWin32AsyncSelectReactor::OnSendBlocked(OS_HANDLE fd) {
    CSocketState* state = Find_i(fd, 0);
    if (state == nullptr || state->closed || state->writeArmed) {
        return;
    }
    state->writeArmed = true;
    MarkDirty_i(fd, *state);
}

void CWin32AsyncSelectReactor::OnConnectStarted(OS_HANDLE fd) {
    CSocketState* state = Find_i(fd, 0);
    if (state == nullptr || state->closed) {
        return;
    }
    state->connecting = true;
    MarkDirty_i(fd, *state);
}

bool CWin32AsyncSelectReactor::GetEpollEventsForTesting(OS_HANDLE fd, uint32_t* events) const {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || !it->second.inEpoll) {
        return false;
    }
    if (events != nullptr) {
        *events = it->second.epollEvents;
    }
    return true;
}

IThreadEventLoop* NewMainThreadEventLoop() {
    return new (std::nothrow) CACEReactorWin32Message;
}

IThreadEventLoop* NewNetworkThreadEventLoop() {
    return new (std::nothrow) CWin32AsyncSelectReactor;
}
