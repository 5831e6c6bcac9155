// The small windows' decisions.
#include "dialog_logic.h"

#include "app/request_signing.h"
#include "win32/utf16.h"

std::wstring MessageBoxIconForKind(int kind) {
    switch (kind) {
        case 0:
            return L"MessageBox_Wnd_error.png";
        case 1:
        case 4:
            return L"MessageBox_Wnd_infor.png";
        case 2:
            return L"MessageBox_Wnd_question.png";
        case 3:
            return L"MessageBox_Wnd_warning.png";
        default:
            return L"";
    }
}

UINT MessageBoxConfirmCode(bool checkBoxShown, bool checkBoxTicked) {
    // A hidden check box cannot have been ticked by the user: its state does not count.
    return checkBoxShown && checkBoxTicked ? kMessageBoxConfirmAndDelete : kMessageBoxConfirm;
}

std::wstring AboutVersionText(const std::string& version) {
    return L"软件版本：V" + win32::Utf8ToUtf16Lenient(version);
}

std::string UserAgreementUrl(const std::string& websiteBase) {
    std::string url = websiteBase;
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url + "info/userhttp";
}

std::string ShareQrCodeUrl(const std::string& ucApiBase, const std::string& classId,
                           const std::string& classStudentId, const std::string& userId) {
    return ucApiBase + "pc/sale-share/qrcode" + "?" +
           SignRequestParams("classId=" + classId + "&classStudentId=" + classStudentId +
                             "&userId=" + userId);
}

POINT ToastPosition(POINT anchorOnScreen, SIZE parentClient, SIZE toastClient) {
    POINT pt;
    pt.x = (parentClient.cx - toastClient.cx - 90) / 2 + anchorOnScreen.x;
    pt.y = (parentClient.cy - toastClient.cy - 35) / 2 + anchorOnScreen.y;
    return pt;
}

ToastFade::Tick ToastFade::Next() {
    Tick tick;
    if (m_step > 254) {
        m_step = 0;
        tick.close = true;
        return tick;
    }
    tick.alpha = 250 - m_step;
    m_step += 5;
    return tick;
}
