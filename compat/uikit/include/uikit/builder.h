// CDialogBuilder: builds a control tree from skin XML (a file of the skin, or markup text). The
// kit's tags are compared without regard to case; tags registered with RegisterControl come next;
// any other tag goes to the caller's IDialogBuilderCallback. Attributes apply in document order,
// after the window's Default list for the class. A builder keeps the markup it parsed, so a kept
// builder can build the same skin again (list rows). Owner thread of the target manager; the
// registration table is process-wide (any thread). The built tree belongs to the caller (or to
// the parent it was added to).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "uikit/control.h"
#include "uikit/paint_manager.h"

namespace uikit {

// Parsed skin markup.
class CMarkup {
public:
    CMarkup();
    ~CMarkup();
    // Parses UTF-8 or UTF-16 XML; false (and nothing kept) for ill-formed text.
    bool Load(const std::string& bytes);
    bool IsValid() const;
    void Release();
    // Internal: the parsed document.
    void* GetDocument() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class CDialogBuilder {
public:
    using ControlFactory = std::function<CControlUI*()>;

    CDialogBuilder();
    ~CDialogBuilder();

    // Builds from `xml`: markup when it starts with "<", else a skin file name. For a skin whose
    // root is "Window", its attributes (size, caption, sizebox, mininfo, maxinfo, roundcorner,
    // richeditcorner, shadowsize, shadowcolor ...), Font, Image and Default elements go to pManager. With pParent the controls are added
    // to it (its IContainerUI) and the first one returned. Null when the file is missing or ill-
    // formed or nothing could be created.
    CControlUI* Create(const std::wstring& xml, LPCWSTR type = nullptr,
                       IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // Builds again from the markup kept by the last Create; null when none is kept.
    CControlUI* Create(IDialogBuilderCallback* pCallback = nullptr,
                       CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
    // The kept markup (IsValid() false until a Create succeeded in parsing).
    CMarkup* GetMarkup();

    // Adds a tag the builder creates itself (compared without regard to case), ahead of the
    // callback. Registering a tag again replaces its factory. Any thread.
    static void RegisterControl(const std::wstring& tag, ControlFactory factory);
    static bool UnregisterControl(const std::wstring& tag);

private:
    CControlUI* Parse(void* node, CControlUI* pParent, CPaintManagerUI* pManager);
    // An Include element: its source built `count` times into pParent; the first control made.
    // Without a parent, controls after the first root (haveRoot: one came before) are dropped.
    CControlUI* ParseInclude(void* node, CControlUI* pParent, CPaintManagerUI* pManager,
                             bool haveRoot);
    // Puts a new control under pParent and applies the node's attributes to it; false when it
    // had no place (deleted then). Without a parent only the first root control is kept.
    bool AttachControl(void* node, const std::wstring& tag, CControlUI* control,
                       CControlUI* pParent, CPaintManagerUI* pManager, bool haveRoot);

    CMarkup m_xml;
    IDialogBuilderCallback* m_pCallback = nullptr;
    int m_nIncludeDepth = 0;
};

// Creates one of the kit's controls by its skin tag ("Button", "VerticalLayout", ...), or null.
CControlUI* CreateBuiltinControl(const std::wstring& tag);

}  // namespace uikit
