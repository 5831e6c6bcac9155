#include "tp/core/eventloop.h"

IThreadEventLoop::~IThreadEventLoop() = default;
