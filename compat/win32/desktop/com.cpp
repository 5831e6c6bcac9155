// COM and OLE initialisation counts per thread, injected failures, and the recording taskbar
// list.
#include "win32/com.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

thread_local int t_com = 0;
thread_local int t_ole = 0;

struct Failure {
    HRESULT hr = S_OK;
    int count = 0;
};

std::mutex g_mutex;
// Guarded by g_mutex:
std::map<std::string, Failure> g_failures;
std::vector<std::string> g_taskbarCalls;

bool TakeFailure(const std::string& kind, HRESULT* hr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_failures.find(kind);
    if (found == g_failures.end() || found->second.count <= 0)
        return false;
    --found->second.count;
    *hr = found->second.hr;
    return true;
}

void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_taskbarCalls.push_back(call);
}

std::string Hex(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof(text), "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    return text;
}

class TaskbarList : public ITaskbarList {
public:
    unsigned long AddRef() override { return ++refs_; }
    unsigned long Release() override {
        const unsigned long left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT HrInit() override {
        Record("HrInit");
        initialised_ = true;
        return S_OK;
    }
    HRESULT AddTab(HWND hwnd) override { return Call("AddTab", hwnd); }
    HRESULT DeleteTab(HWND hwnd) override { return Call("DeleteTab", hwnd); }
    HRESULT ActivateTab(HWND hwnd) override { return Call("ActivateTab", hwnd); }
    HRESULT SetActiveAlt(HWND hwnd) override { return Call("SetActiveAlt", hwnd); }

private:
    HRESULT Call(const char* name, HWND hwnd) {
        // The shell answers calls made before HrInit with a failure, as the real list does.
        if (!initialised_) {
            Record(std::string(name) + ":" + Hex(hwnd) + ":uninitialised");
            return E_FAIL;
        }
        Record(std::string(name) + ":" + Hex(hwnd));
        return S_OK;
    }
    unsigned long refs_ = 1;
    bool initialised_ = false;
};

HRESULT Initialise(const char* kind, int& count) {
    HRESULT hr = S_OK;
    if (TakeFailure(kind, &hr))
        return hr;
    return count++ == 0 ? S_OK : S_FALSE;
}

}  // namespace

HRESULT CoInitialize(void* /*pvReserved*/) {
    return Initialise("CoInitialize", t_com);
}

void CoUninitialize() {
    if (t_com > 0)
        --t_com;
}

HRESULT OleInitialize(void* /*pvReserved*/) {
    // OLE starts COM on the thread as well.
    const HRESULT hr = Initialise("OleInitialize", t_ole);
    if (SUCCEEDED(hr))
        ++t_com;
    return hr;
}

void OleUninitialize() {
    if (t_ole > 0) {
        --t_ole;
        CoUninitialize();
    }
}

HRESULT CreateTaskbarList(ITaskbarList** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (t_com == 0)
        return CO_E_NOTINITIALIZED;
    HRESULT hr = S_OK;
    if (TakeFailure("TaskbarList", &hr))
        return hr;
    *out = new TaskbarList;
    return S_OK;
}

namespace win32 {

void FailNextComCallsForTesting(const std::string& kind, HRESULT hr, int count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures[kind] = Failure{hr, count};
}

std::vector<std::string> TaskbarCallsForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_taskbarCalls;
}

void ClearComForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failures.clear();
    g_taskbarCalls.clear();
}

}  // namespace win32
