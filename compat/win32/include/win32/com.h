// COM and OLE start-up, and the one shell object the client creates (the taskbar list). The
// taskbar list is a recorder: the calls it received are kept for tests until the real-desktop
// connection exists. Failure injection lets tests make the initialisation fail. Any thread.
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

// 32 bits as on Windows: the failure codes (0x8...) must be negative for FAILED.
using HRESULT = LONG;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
inline constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
static_assert(FAILED(E_FAIL) && FAILED(CO_E_NOTINITIALIZED) && SUCCEEDED(S_FALSE));

// Per thread: the first call gives S_OK, later ones S_FALSE; each success must be balanced by
// an uninitialise. A failure injected for the call is returned instead (nothing is counted).
HRESULT CoInitialize(void* pvReserved);
void CoUninitialize();
HRESULT OleInitialize(void* pvReserved);
void OleUninitialize();

// The taskbar list (the shell's taskbar buttons). Reference counted: Release deletes it.
class ITaskbarList {
public:
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;
    virtual HRESULT HrInit() = 0;
    virtual HRESULT AddTab(HWND hwnd) = 0;
    virtual HRESULT DeleteTab(HWND hwnd) = 0;
    virtual HRESULT ActivateTab(HWND hwnd) = 0;
    virtual HRESULT SetActiveAlt(HWND hwnd) = 0;

protected:
    virtual ~ITaskbarList() = default;
};

// Creates the taskbar list: CO_E_NOTINITIALIZED when the calling thread has not initialised
// COM, the injected failure when there is one, else S_OK with a new object in *out.
HRESULT CreateTaskbarList(ITaskbarList** out);

namespace win32 {

// Test-only: the next `count` calls of the named kind ("CoInitialize", "OleInitialize",
// "TaskbarList") fail with hr.
void FailNextComCallsForTesting(const std::string& kind, HRESULT hr, int count = 1);
// What every taskbar list received, as "HrInit", "DeleteTab:<hwnd in hex>" and so on.
std::vector<std::string> TaskbarCallsForTesting();
void ClearComForTesting();

}  // namespace win32
