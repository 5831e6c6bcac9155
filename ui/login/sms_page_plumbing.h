// What the SMS verification and mobile-binding pages share: sending a sign-on request whose
// parsed reply comes back on the UI thread, and one tick of a page's code-button countdown.
#pragma once

#include <functional>

#include "sms_logic.h"
#include "sms_page_host.h"
#include "sms_request.h"
#include "sms_ui_forwarder.h"

// Sends `request` through `sender`. The completion logs under `name`, parses the reply on the
// HTTP thread and runs `onReply` with the plain record on the forwarder's UI thread; once the
// forwarder is gone the reply is dropped. False when nothing was started. UI thread.
bool SendSignOnToPage(const SignOnSender& sender, const PageUiForwarder& forwarder,
                      const SignOnRequest& request, const char* name,
                      std::function<void(const SignOnReply&)> onReply);

// One tick of a code countdown (reset stops it at once): while it runs the code button is
// disabled and shows the seconds left; when it ends timer `timerId` stops and the button is
// usable again with its own text. The caller has checked the owner thread.
void StepCodeCountdown(SmsPageHost& host, PageUiForwarder& forwarder, Countdown& countdown,
                       UINT_PTR timerId, const wchar_t* codeButton, bool reset);
