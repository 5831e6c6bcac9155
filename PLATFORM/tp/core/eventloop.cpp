#include "tp/core/eventloop.h"

#include <new>

#include "tp/core/acereactorwin32message.h"

IThreadEventLoop::~IThreadEventLoop() = default;

IThreadEventLoop* NewMainThreadEventLoop() {
    return new (std::nothrow) CACEReactorWin32Message;
}

IThreadEventLoop* NewNetworkThreadEventLoop() {
    return new (std::nothrow) CWin32AsyncSelectReactor;
}
