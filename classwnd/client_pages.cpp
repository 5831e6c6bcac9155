#include "client_pages.h"

#include <string>

#include "pages/calendar/date_window.h"
#include "pages/downloads/down_page.h"
#include "app/manager/user/user_manager.h"
#include "pages/notes/notes_window.h"
#include "pages/videos/video_window.h"

namespace {

std::string SignedInTicket() {
    return CUserManager::GetInstance()->GetUserInfo().ticket;
}

}  // namespace

CMyClassWnd::Deps WithClientPages(CMyClassWnd::Deps deps) {
    deps.datePage = [](HWND window, uikit::CPaintManagerUI* manager) {
        CMyDateUI::Deps pageDeps;
        pageDeps.ticket = &SignedInTicket;
        auto* page = new CMyDateUI(window, manager, std::move(pageDeps));
        return CMyClassWnd::MadePage<DatePageCalls>{page, page};
    };
    deps.videoPage = [](HWND window, uikit::CPaintManagerUI* manager) {
        auto* page = new CMyVideoUI(window, manager);
        return CMyClassWnd::MadePage<VideoPageCalls>{page, page};
    };
    deps.notesPage = [](HWND window, uikit::CPaintManagerUI* manager) {
        CMyNotesUI::Deps pageDeps;
        pageDeps.ticket = &SignedInTicket;
        auto* page = new CMyNotesUI(window, manager, std::move(pageDeps));
        return CMyClassWnd::MadePage<NotesPageCalls>{page, page};
    };
    deps.downPage = [](HWND window, uikit::CPaintManagerUI* manager) {
        auto* page = new CMyDownUI(window, manager);
        return CMyClassWnd::MadePage<DownPageCalls>{page, page};
    };
    return deps;
}
