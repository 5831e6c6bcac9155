// The class window as the client runs it: every tab page made for its skin tag, each reading
// the signed-in user's ticket. UI thread.
#pragma once

#include "class_wnd.h"

// The factories of the calendar, videos, messages and downloads pages (the classes page is the
// window's own default); the rest of `deps` is kept.
CMyClassWnd::Deps WithClientPages(CMyClassWnd::Deps deps = {});
