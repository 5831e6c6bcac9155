// Window classes in the process-wide registry: registered by name (case-insensitively), kept
// while a window of the class lives.
#include "win32/window.h"

#include <mutex>
#include <string>

#include "window_registry.h"

using namespace win32::internal;

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // A null or empty name is refused. A name already registered in any letter case returns 0 and
    // leaves the existing entry untouched. Atoms are handed out in sequence from next_atom.
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpszClassName[0] == L'\0')
        return 0;
    const std::wstring name(wc->lpszClassName);
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto [it, inserted] = registry.classes.try_emplace(LowerCase(name));
    if (!inserted)
        return 0;
    WindowClass& entry = it->second;
    entry.name = name;
    entry.record = *wc;
    entry.record.lpszClassName = entry.name.c_str();  // the map's node does not move
    entry.atom = registry.next_atom++;
    return entry.atom;
}

// Refused while any live window carries the class name in any case; the instance argument is
// ignored.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE /*instance*/) {
    if (className == nullptr)
        return FALSE;
    const std::wstring key = LowerCase(className);
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.classes.find(key);
    if (found == registry.classes.end())
        return FALSE;
    for (auto& [id, window] : registry.windows) {
        if (LowerCase(window->class_name) == key)
            return FALSE;
    }
    registry.classes.erase(found);
    return TRUE;
}

// The copied record's lpszClassName points at the registry's string, which stays valid only while
// the class is registered.
BOOL GetClassInfoExW(HINSTANCE /*instance*/, LPCWSTR className, WNDCLASSEXW* wc) {
    if (className == nullptr || wc == nullptr)
        return FALSE;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.classes.find(LowerCase(className));
    if (found == registry.classes.end())
        return FALSE;
    *wc = found->second.record;
    return TRUE;
}
