#include "tp/http/httpcredentialprompt.h"

#include <atomic>

namespace {

std::atomic<IHttpCredentialPrompt*> g_prompt{nullptr};

}  // namespace

void SetHttpCredentialPrompt(IHttpCredentialPrompt* prompt) {
    g_prompt.store(prompt);
}

IHttpCredentialPrompt* CurrentHttpCredentialPrompt() {
    return g_prompt.load();
}
