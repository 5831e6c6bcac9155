// The placeholder edit, the default text style and the rich-edit character format.
#include "edit_helpers.h"

#include <algorithm>
#include <mutex>

#include "uikit/builder.h"

namespace oxla_ui {

namespace {

constexpr DWORD kFocusedTextColor = 0xFF000000;
constexpr DWORD kPlaceholderColor = 0xFFD2CCCC;

std::mutex g_styleMutex;  // guards g_defaultStyle
FontStyle* g_defaultStyle = nullptr;

constexpr wchar_t kDefaultFace[] = L"微软雅黑";

}  // namespace

// ---- COxlaEditUI

COxlaEditUI::COxlaEditUI() = default;
COxlaEditUI::~COxlaEditUI() = default;

void COxlaEditUI::SetPlaceholder(const std::wstring& text) {
    m_placeholder = text;
    if (m_placeholderShown && !IsFocused()) {
        SetTextColor(kPlaceholderColor);
        CEditUI::SetText(text);
    }
}

void COxlaEditUI::DoEvent(uikit::TEventUI& event) {
    if (event.Type == uikit::UIEVENT_SETFOCUS) {
        SetTextColor(kFocusedTextColor);
        if (m_placeholderShown) {
            m_placeholderShown = false;
            CEditUI::SetText(L"");
            if (m_passwordFlag) {
                SetPasswordMode(true);
            }
        }
        SetTextColor(m_normalTextColor);
    } else if (event.Type == uikit::UIEVENT_KILLFOCUS) {
        if (!GetText().empty()) {
            SetTextColor(m_normalTextColor);
        } else {
            m_placeholderShown = true;
            if (m_passwordFlag) {
                SetPasswordMode(false);
            }
            SetTextColor(kPlaceholderColor);
            CEditUI::SetText(m_placeholder);
        }
    }
    CEditUI::DoEvent(event);
}

void COxlaEditUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    const std::wstring name = pstrName != nullptr ? pstrName : L"";
    const std::wstring value = pstrValue != nullptr ? pstrValue : L"";
    if (name == L"placeholder") {
        SetPlaceholder(value);
    } else if (name == L"placeholderpassword") {
        m_passwordFlag = value == L"true";
    } else if (name == L"normaltextcolor") {
        const size_t start = !value.empty() && value[0] == L'#' ? 1 : 0;
        m_normalTextColor = static_cast<DWORD>(std::wcstoul(value.c_str() + start, nullptr, 16));
    } else {
        CEditUI::SetAttribute(pstrName, pstrValue);
    }
}

// ---- FontStyle

FontStyle::FontStyle() {
    std::lock_guard<std::mutex> lock(g_styleMutex);
    if (g_defaultStyle != nullptr) {
        *this = *g_defaultStyle;
    } else {
        faceName = kDefaultFace;
    }
}

void SetDefaultFontStyle(const FontStyle& style) {
    auto* copy = new FontStyle(style);  // a copy takes no lock
    std::lock_guard<std::mutex> lock(g_styleMutex);
    if (g_defaultStyle == nullptr) {
        g_defaultStyle = copy;  // lives until the process ends
    } else {
        *g_defaultStyle = style;
        delete copy;
    }
}

FontStyle DefaultFontStyle() {
    return FontStyle();
}

bool SetRichEditCharFormat(uikit::CRichEditUI* edit, const std::wstring& face, int size,
                           bool bold, bool italic, bool underline, bool link) {
    if (edit == nullptr) {
        return false;
    }
    CHARFORMATW cf;
    LRESULT result = 0;
    edit->TxSendMessage(EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&cf), &result);
    if (!face.empty()) {
        // A longer face name is cut so that the terminator still fits.
        cf.dwMask |= CFM_FACE;
        const size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
        std::fill(std::begin(cf.szFaceName), std::end(cf.szFaceName), L'\0');
        std::copy_n(face.begin(), n, cf.szFaceName);
    }
    if (size > 0) {
        cf.yHeight = size * 20;
        cf.dwMask |= CFM_SIZE;
    }
    cf.dwMask |= CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_LINK;
    cf.crTextColor = 0x000000FF;
    cf.dwEffects &= ~CFE_AUTOCOLOR;
    const auto apply = [&cf](bool on, DWORD bit) {
        cf.dwEffects = on ? (cf.dwEffects | bit) : (cf.dwEffects & ~bit);
    };
    apply(bold, CFE_BOLD);
    apply(italic, CFE_ITALIC);
    apply(underline, CFE_UNDERLINE);
    apply(link, CFE_LINK);
    return edit->TxSendMessage(EM_SETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&cf), &result) == 0;
}

void RegisterEditHelperControls() {
    uikit::CDialogBuilder::RegisterControl(L"OxlaEditUI", [] { return new COxlaEditUI(); });
}

}  // namespace oxla_ui
