// The message core's reactor queue names the event-loop interface; qvnet has no reactor, so
// only the interface's key function (its destructor) is defined here.
#include "tp/core/eventloop.h"

IThreadEventLoop::~IThreadEventLoop() = default;
