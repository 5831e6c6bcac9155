// Small text helpers several windows share: COxlaEditUI (an edit with a grey placeholder, skin
// tag "OxlaEditUI"), FontStyle (the client's default text style, set once at start-up) and
// SetRichEditCharFormat (a rich edit's default character format). COxlaEditUI and
// SetRichEditCharFormat: owner thread of the control. The default style: set on the UI thread
// at start-up before any window, read from any thread afterwards.
#pragma once

#include <string>

#include "uikit/edit.h"

namespace oxla_ui {

class COxlaEditUI : public uikit::CEditUI {
public:
    COxlaEditUI();
    ~COxlaEditUI() override;
    // Focus empties a shown placeholder (and switches password mode on when the password flag
    // is set); losing the focus while empty shows the placeholder again in 0xFFD2CCCC.
    void DoEvent(uikit::TEventUI& event) override;
    // Besides the kit's: "placeholder" (text), "placeholderpassword" ("true"), "normaltextcolor"
    // (hex).
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;

    void SetPlaceholder(const std::wstring& text);
    bool IsPlaceholderShown() const { return m_placeholderShown; }

private:
    bool m_placeholderShown = true;
    std::wstring m_placeholder;
    bool m_passwordFlag = false;
    DWORD m_normalTextColor = 0xFF333333;
};

struct FontStyle {
    // A copy of the process-wide default style.
    FontStyle();

    std::wstring faceName;
    int windowFontSize = 12;
    int textColor = 0x333333;
    unsigned char bold = 0;
    unsigned char underline = 0;
    unsigned char italic = 0;
    unsigned char link = 0;
    int textSize = 10;  // points, for rich texts
};

// Start-up: the process-wide default style (the face is "微软雅黑" unless given).
void SetDefaultFontStyle(const FontStyle& style);
FontStyle DefaultFontStyle();

// Gives the rich edit `edit` the face (cut to 31 characters), size in points (0: unchanged)
// and flags as its default character format, in red. False when the control refused.
bool SetRichEditCharFormat(uikit::CRichEditUI* edit, const std::wstring& face, int size,
                           bool bold, bool italic, bool underline, bool link);

// Registers the tags "OxlaEditUI" (COxlaEditUI). Idempotent; any thread.
void RegisterEditHelperControls();

}  // namespace oxla_ui
