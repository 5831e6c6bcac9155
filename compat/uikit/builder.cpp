// CDialogBuilder: skin XML (pugixml) into control trees; the table of registered tags.
#include "uikit/builder.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <pugixml.hpp>

#include "diag/diag.h"
#include "internal.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/edit.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "win32/utf16.h"

namespace uikit {

namespace {

// Includes that include themselves stop here.
constexpr int kMaxIncludeDepth = 16;

struct Registrations {
    std::mutex mutex;
    std::map<std::wstring, CDialogBuilder::ControlFactory> factories;  // guarded by mutex
};

Registrations& Registered() {
    static Registrations* registrations = new Registrations();  // used until exit
    return *registrations;
}

std::wstring Wide(const char* text) {
    return win32::Utf8ToUtf16Lenient(text != nullptr ? text : "");
}

std::wstring Attribute(const pugi::xml_node& node, const char* name) {
    return Wide(node.attribute(name).value());
}

void ApplyWindowAttributes(const pugi::xml_node& window, CPaintManagerUI* manager) {
    for (const pugi::xml_attribute& attr : window.attributes()) {
        const std::wstring name = internal::LowerAscii(Wide(attr.name()));
        const std::wstring value = Wide(attr.value());
        if (name == L"size") {
            SIZE size = ParseSize(value.c_str());
            manager->SetInitSize(size.cx, size.cy);
        } else if (name == L"sizebox") {
            manager->SetSizeBox(ParseRect(value.c_str()));
        } else if (name == L"caption") {
            manager->SetCaptionRect(ParseRect(value.c_str()));
        } else if (name == L"roundcorner") {
            SIZE size = ParseSize(value.c_str());
            manager->SetRoundCorner(size.cx, size.cy);
        } else if (name == L"richeditcorner") {
            manager->SetRichEditCorner(ParseRect(value.c_str()));
        } else if (name == L"shadowsize") {
            manager->SetShadowSize(internal::ParseInt(value.c_str()));
        } else if (name == L"shadowcolor") {
            manager->SetShadowColor(ParseColor(value.c_str()));
        } else if (name == L"mininfo") {
            SIZE size = ParseSize(value.c_str());
            manager->SetMinInfo(size.cx, size.cy);
        } else if (name == L"maxinfo") {
            SIZE size = ParseSize(value.c_str());
            manager->SetMaxInfo(size.cx, size.cy);
        } else if (name == L"alpha") {
            manager->SetTransparent(internal::ParseInt(value.c_str()));
        } else if (name == L"bktrans") {
            manager->SetBackgroundTransparent(ParseBool(value.c_str()));
        } else if (name == L"defaultfontcolor") {
            manager->SetDefaultFontColor(ParseColor(value.c_str()));
        } else if (name == L"disabledfontcolor") {
            manager->SetDefaultDisabledColor(ParseColor(value.c_str()));
        } else if (name == L"linkfontcolor") {
            manager->SetDefaultLinkFontColor(ParseColor(value.c_str()));
        }
    }
    int nextFontId = 0;
    for (const pugi::xml_node& child : window.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::wstring tag = internal::LowerAscii(Wide(child.name()));
        if (tag == L"image") {
            std::wstring restype = Attribute(child, "restype");
            manager->AddImage(Attribute(child, "name"), restype.empty() ? nullptr : restype.c_str(),
                              ParseColor(Attribute(child, "mask").c_str()));
        } else if (tag == L"font") {
            const std::wstring face = Attribute(child, "name");
            int size = internal::ParseInt(Attribute(child, "size").c_str());
            if (size <= 0)
                size = 12;
            const bool bold = ParseBool(Attribute(child, "bold").c_str());
            const bool underline = ParseBool(Attribute(child, "underline").c_str());
            const bool italic = ParseBool(Attribute(child, "italic").c_str());
            const std::wstring id = Attribute(child, "id");
            const int fontId = id.empty() ? nextFontId : internal::ParseInt(id.c_str());
            nextFontId = fontId + 1;
            manager->AddFont(fontId, face, size, bold, underline, italic);
            if (ParseBool(Attribute(child, "default").c_str()))
                manager->SetDefaultFont(face, size, bold, underline, italic);
        } else if (tag == L"default") {
            manager->AddDefaultAttributeList(Attribute(child, "name"), Attribute(child, "value"));
        }
    }
}

bool IsWindowLevelTag(const std::wstring& lowerTag) {
    return lowerTag == L"image" || lowerTag == L"font" || lowerTag == L"default" ||
           lowerTag == L"window";
}

// A control for a skin tag: (1) the kit's own tags, (2) registered tags, (3) the caller's
// callback. Null when none of them knows the tag.
CControlUI* NewControl(const std::wstring& tag, const std::wstring& lowerTag,
                       IDialogBuilderCallback* callback) {
    if (CControlUI* control = CreateBuiltinControl(tag))
        return control;
    CDialogBuilder::ControlFactory factory;
    {
        Registrations& registrations = Registered();
        std::lock_guard<std::mutex> lock(registrations.mutex);
        auto it = registrations.factories.find(lowerTag);
        if (it != registrations.factories.end())
            factory = it->second;
    }
    CControlUI* control = factory ? factory() : nullptr;
    if (control == nullptr && callback != nullptr)
        control = callback->CreateControl(tag.c_str());
    return control;
}

}  // namespace

// ---- CMarkup

struct CMarkup::Impl {
    pugi::xml_document doc;
};

CMarkup::CMarkup() = default;
CMarkup::~CMarkup() = default;

bool CMarkup::Load(const std::string& bytes) {
    auto impl = std::make_unique<Impl>();
    pugi::xml_parse_result result =
        impl->doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result || !impl->doc.document_element()) {
        diag::Reportf("uikit", "skin markup is not well-formed: %s (offset %td)",
                      result.description(), result.offset);
        return false;
    }
    m_impl = std::move(impl);
    return true;
}

bool CMarkup::IsValid() const {
    return m_impl != nullptr;
}

void CMarkup::Release() {
    m_impl.reset();
}

void* CMarkup::GetDocument() const {
    return m_impl ? &m_impl->doc : nullptr;
}

// ---- CDialogBuilder

CDialogBuilder::CDialogBuilder() = default;
CDialogBuilder::~CDialogBuilder() = default;

CMarkup* CDialogBuilder::GetMarkup() {
    return &m_xml;
}

void CDialogBuilder::RegisterControl(const std::wstring& tag, ControlFactory factory) {
    if (tag.empty() || !factory)
        return;
    Registrations& registrations = Registered();
    std::lock_guard<std::mutex> lock(registrations.mutex);
    registrations.factories[internal::LowerAscii(tag)] = std::move(factory);
}

bool CDialogBuilder::UnregisterControl(const std::wstring& tag) {
    Registrations& registrations = Registered();
    std::lock_guard<std::mutex> lock(registrations.mutex);
    return registrations.factories.erase(internal::LowerAscii(tag)) > 0;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xml, LPCWSTR /*type*/,
                                   IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
    std::string bytes;
    if (!xml.empty() && xml[0] == L'<') {
        bytes = win32::Utf16ToUtf8Lenient(xml);
    } else if (!internal::ReadSkinFile(xml, &bytes)) {
        diag::Reportf("uikit", "skin file \"%s\" not found",
                      win32::Utf16ToUtf8Lenient(xml).c_str());
        return nullptr;
    }
    if (!m_xml.Load(bytes))
        return nullptr;
    return Create(pCallback, pManager, pParent);
}

CControlUI* CDialogBuilder::Create(IDialogBuilderCallback* pCallback, CPaintManagerUI* pManager,
                                   CControlUI* pParent) {
    if (!m_xml.IsValid())
        return nullptr;
    m_pCallback = pCallback;
    auto* doc = static_cast<pugi::xml_document*>(m_xml.GetDocument());
    pugi::xml_node root = doc->document_element();
    if (EqualsNoCase(Wide(root.name()), L"Window")) {
        if (pManager != nullptr)
            ApplyWindowAttributes(root, pManager);
        return Parse(&root, pParent, pManager);
    }
    // A skin without a Window element is itself the control (item skins).
    pugi::xml_node holder = root.parent();
    return Parse(&holder, pParent, pManager);
}

CControlUI* CDialogBuilder::Parse(void* nodePtr, CControlUI* pParent, CPaintManagerUI* pManager) {
    const pugi::xml_node& node = *static_cast<pugi::xml_node*>(nodePtr);
    CControlUI* first = nullptr;
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::wstring tag = Wide(child.name());
        const std::wstring lowerTag = internal::LowerAscii(tag);
        if (IsWindowLevelTag(lowerTag))
            continue;
        if (lowerTag == L"include") {
            CControlUI* included = ParseInclude(&child, pParent, pManager, first != nullptr);
            if (first == nullptr)
                first = included;
            continue;
        }

        CControlUI* control = NewControl(tag, lowerTag, m_pCallback);
        if (control == nullptr) {
            diag::Reportf("uikit", "no control for skin tag \"%s\"; element skipped", child.name());
            continue;
        }

        // Children first, so that attributes such as a tab's selectedid find them.
        if (child.first_child())
            Parse(&child, control, pManager);
        if (!AttachControl(&child, tag, control, pParent, pManager, first != nullptr))
            continue;
        if (first == nullptr)
            first = control;
    }
    return first;
}

CControlUI* CDialogBuilder::ParseInclude(void* nodePtr, CControlUI* pParent,
                                         CPaintManagerUI* pManager, bool haveRoot) {
    const pugi::xml_node& node = *static_cast<pugi::xml_node*>(nodePtr);
    if (m_nIncludeDepth >= kMaxIncludeDepth)
        return nullptr;
    int count = internal::ParseInt(Attribute(node, "count").c_str());
    count = count > 0 ? count : 1;
    CControlUI* first = nullptr;
    for (int i = 0; i < count; ++i) {
        CDialogBuilder included;
        included.m_nIncludeDepth = m_nIncludeDepth + 1;
        CControlUI* control =
            included.Create(Attribute(node, "source"), nullptr, m_pCallback, pManager, pParent);
        if (control != nullptr && pParent == nullptr && (haveRoot || first != nullptr)) {
            // As for any element: without a parent to own them, controls after the first one
            // cannot be returned.
            diag::Reportf("uikit", "skin has several root controls; included \"%s\" dropped",
                          win32::Utf16ToUtf8Lenient(Attribute(node, "source")).c_str());
            delete control;
            continue;
        }
        if (first == nullptr)
            first = control;
    }
    return first;
}

bool CDialogBuilder::AttachControl(void* nodePtr, const std::wstring& tag, CControlUI* control,
                                   CControlUI* pParent, CPaintManagerUI* pManager, bool haveRoot) {
    const pugi::xml_node& node = *static_cast<pugi::xml_node*>(nodePtr);
    // A parent still being built takes the control before its attributes (as the skin nests
    // them); a parent already in a window takes it after them, so that the window registers the
    // control's final name and runs its DoInit once it is complete.
    IContainerUI* container = nullptr;
    if (pParent != nullptr) {
        container = static_cast<IContainerUI*>(pParent->GetInterface(L"IContainer"));
        if (container == nullptr) {
            delete control;
            return false;
        }
    } else if (haveRoot) {
        // Only one control can be returned without a parent to own the others.
        diag::Reportf("uikit", "skin has several root controls; \"%s\" dropped", node.name());
        delete control;
        return false;
    }
    const bool liveParent = pParent != nullptr && pParent->GetManager() != nullptr;
    if (container != nullptr && !liveParent && !container->Add(control)) {
        delete control;
        return false;
    }

    // The manager is lent while the attributes apply (fonts, images, default lists).
    if (pManager != nullptr) {
        control->SetManager(pManager, control->GetParent(), false);
        std::wstring defaults = pManager->GetDefaultAttributeList(tag);
        if (!defaults.empty())
            control->SetAttributeList(defaults);
    }
    for (const pugi::xml_attribute& attr : node.attributes())
        control->SetAttribute(Wide(attr.name()).c_str(), Wide(attr.value()).c_str());
    if (pManager != nullptr)
        control->SetManager(nullptr, control->GetParent(), false);
    if (liveParent && !container->Add(control)) {
        delete control;
        return false;
    }
    return true;
}

CControlUI* CreateBuiltinControl(const std::wstring& tag) {
    const std::wstring t = internal::LowerAscii(tag);
    if (t == L"control")
        return new CControlUI();
    if (t == L"label")
        return new CLabelUI();
    if (t == L"text")
        return new CTextUI();
    if (t == L"button")
        return new CButtonUI();
    if (t == L"option")
        return new COptionUI();
    if (t == L"checkbox")
        return new CCheckBoxUI();
    if (t == L"edit")
        return new CEditUI();
    if (t == L"richedit")
        return new CRichEditUI();
    if (t == L"progress")
        return new CProgressUI();
    if (t == L"gifanim")
        return new CGifAnimUI();
    if (t == L"container")
        return new CContainerUI();
    if (t == L"verticallayout")
        return new CVerticalLayoutUI();
    if (t == L"horizontallayout")
        return new CHorizontalLayoutUI();
    if (t == L"tablayout")
        return new CTabLayoutUI();
    if (t == L"tilelayout")
        return new CTileLayoutUI();
    if (t == L"list")
        return new CListUI();
    if (t == L"listheader")
        return new CListHeaderUI();
    if (t == L"listcontainerelement")
        return new CListContainerElementUI();
    if (t == L"listlabelelement")
        return new CListLabelElementUI();
    if (t == L"combo")
        return new CComboUI();
    if (t == L"menu")
        return new CMenuUI();
    if (t == L"menuelement")
        return new CMenuElementUI();
    return nullptr;
}

}  // namespace uikit
