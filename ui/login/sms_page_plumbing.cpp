// Shared plumbing of the SMS pages (see sms_page_plumbing.h).
#include "sms_page_plumbing.h"

#include <utility>

bool SendSignOnToPage(const SignOnSender& sender, const PageUiForwarder& forwarder,
                      const SignOnRequest& request, const char* name,
                      std::function<void(const SignOnReply&)> onReply) {
    const UiThreadPost post = forwarder.Post();
    // The completion parses on the HTTP thread and hands the plain record over; the handler
    // runs on the UI thread while the page (and its forwarder) still exists.
    auto completion = [post, onReply = std::move(onReply), name, request](
                          bool ok, int code, const std::string& reply) {
        LogSignOnCompletion(name, ok, code, reply, request);
        const SignOnReply parsed = ParseSignOnReply(ok, code, reply);
        post.Run([&onReply, &parsed] { onReply(parsed); });
    };
    return sender(request, std::move(completion)) != 0;
}

void StepCodeCountdown(SmsPageHost& host, PageUiForwarder& forwarder, Countdown& countdown,
                       UINT_PTR timerId, const wchar_t* codeButton, bool reset) {
    const Countdown::Step step = countdown.Tick(reset);
    if (step.finished) {
        forwarder.KillTimer(timerId);
        host.EnableControl(codeButton, true);
        host.SetControlText(codeButton, kGetCodeText);
    } else {
        host.EnableControl(codeButton, false);
        host.SetControlText(codeButton, CountdownButtonText(step.shown));
    }
}
