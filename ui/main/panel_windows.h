// The windows the main panel opens but does not build itself: the class window and the
// settings window. The program wires the real ones; tests record the calls. UI thread only;
// the panel borrows the object, which outlives it.
#pragma once

namespace oxla_main {

class PanelWindows {
public:
    virtual ~PanelWindows() = default;
    // Creates the class window on first use, selects `tab` (0 to 3), shows it with focus and
    // brings it to the foreground.
    virtual void OpenClassWindow(int tab) = 0;
    // Posts WM_CLOSE to the class window when it exists (it hides itself).
    virtual void PostCloseClassWindow() = 0;
    // Creates the settings window once ("系统设置", centred), shows it and brings it forward.
    virtual void OpenSettings() = 0;
    // The settings window posted WM_SYSSET_CLOSED: the next OpenSettings makes a new one.
    virtual void ForgetSettings() = 0;
};

// No class or settings window in this build: the calls are only logged.
class NoPanelWindows final : public PanelWindows {
public:
    void OpenClassWindow(int tab) override;
    void PostCloseClassWindow() override {}
    void OpenSettings() override;
    void ForgetSettings() override {}
};

}  // namespace oxla_main
