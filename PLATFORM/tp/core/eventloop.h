// The seam between a reactor thread and what waits for its events. A CReactorThread owns one
// IThreadEventLoop; the loop drains the thread's message queue (a few messages per turn, woken
// by NotifyPendingMsgs) and fires its timer queue on a 30 ms tick and after every wake-up. The
// reactors of acereactorwin32message.h implement it; the two factories there choose them.
// Open and RunEventLoop on the loop's own thread; NotifyPendingMsgs and StopEventLoop from any.
#pragma once

#include <cstdint>

#include "qvbase/qvresult.h"

class CThreadWrapper;
class IReactor;

class IThreadEventLoop {
public:
    // Binds the loop to `thread` (its message and timer queues, which outlive the loop's use of
    // them) and makes the calling thread the queue's owner. 0; QV_ERROR_INVALID_ARG no thread;
    // QV_ERROR_NOT_INITIALIZED the thread lacks a queue; QV_ERROR_ALREADY_INITIALIZED opened
    // before.
    virtual QvResult Open(CThreadWrapper* thread) = 0;
    // Any thread: messages wait in the thread's queue; wake the loop to run them.
    virtual QvResult NotifyPendingMsgs() = 0;
    // Runs the loop until StopEventLoop; returns at once when stopped or not open.
    virtual QvResult RunEventLoop() = 0;
    // Any thread: ends the loop after its current turn and stops the thread's queue.
    virtual QvResult StopEventLoop() = 0;
    // Forgets what Open took. The loop is stopped.
    virtual QvResult Close() = 0;
    // The reactor behind this loop (the main thread's refuses sockets); null when there is none.
    virtual IReactor* GetReactor() { return nullptr; }
    virtual ~IThreadEventLoop();
};
