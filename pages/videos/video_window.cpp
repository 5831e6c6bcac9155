// The video-course page's controls (see video_window.h).
#include "video_window.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "imsdk/nim_cpp.h"
#include "app/manager/session_manager.h"
#include "ui/dialogs/succeed_remind.h"
#include "uikit/controls.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "app/manager/user/user_manager.h"
#include "pages/common/wide_text.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace {

using page_text::W;

std::string UserCoverFolder() {
    const std::string account = CUserManager::GetInstance()->GetAppDataAccount();
    return win32::Utf16ToUtf8Lenient(GetUserAppDataDir(account)) + "res/";
}

}  // namespace

bool SdkCoverFetcher::Fetch(const std::string& url, Done done) {
    if (!done)
        return false;
    return nim::NOS::DownloadResource(
        url, [done = std::move(done)](int code, const std::string& path) { done(code, path); });
}

CMyVideoUI::CMyVideoUI(HWND classWnd, uikit::CPaintManagerUI* manager)
    : CMyVideoUI(classWnd, manager, Deps()) {}

CMyVideoUI::CMyVideoUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps)
    : m_hWnd(classWnd), m_pManager(manager), m_deps(std::move(deps)) {
    if (m_pManager != nullptr) {
        m_pManager->AddNotifier(this);
    }
    uikit::CDialogBuilder builder;
    builder.Create(L"Class_VideoUI.xml", nullptr, nullptr, m_pManager, this);
    if (auto* types = dynamic_cast<uikit::CComboUI*>(Child("com_video_course_type"))) {
        types->SelectItem(0, false, false);
    }
    ClassRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<HttpClassRequestPoster>(m_hWnd, m_deps.ticket);
        poster = m_ownPoster.get();
    }
    CoverFetcher* covers = m_deps.covers;
    if (covers == nullptr) {
        m_ownCovers = std::make_unique<SdkCoverFetcher>();
        covers = m_ownCovers.get();
    }
    std::function<std::string()> folder =
        m_deps.coverFolder ? m_deps.coverFolder : std::function<std::string()>(UserCoverFolder);
    m_page =
        std::make_unique<VideoPage>(*this, *poster, *covers, m_deps.addresses, std::move(folder));
}

CMyVideoUI::~CMyVideoUI() {
    if (m_pManager != nullptr) {
        m_pManager->RemoveNotifier(this);
    }
    m_page.reset();
}

uikit::CControlUI* CMyVideoUI::Child(const std::string& name) const {
    return m_pManager != nullptr
               ? m_pManager->FindSubControlByName(const_cast<CMyVideoUI*>(this), W(name).c_str())
               : nullptr;
}

uikit::CContainerUI* CMyVideoUI::Grid() const {
    return dynamic_cast<uikit::CContainerUI*>(Child("til_video_list"));
}

// ---------------------------------------------------------------------------------------
// The class window's calls.

void CMyVideoUI::InitVideoUI() {
    m_page->InitVideoUI();
}

const ClassInfo* CMyVideoUI::ClassOfSkuMenuTag(UINT_PTR tag) const {
    return m_page->ClassOfSkuMenuTag(tag);
}

void CMyVideoUI::LoadVideosBySku(const ClassInfo& info) {
    m_page->LoadVideosBySku(info);
}

void CMyVideoUI::OnPostLoadMoreVideoClassHandle(const std::string& data) {
    m_page->OnPostLoadMoreVideoClassHandle(data);
}

void CMyVideoUI::OnPostInitVideoUIHandle(const std::string& data) {
    m_page->OnPostInitVideoUIHandle(data);
}

void CMyVideoUI::OnPostLoadVideosHandle(const std::string& data, int intValue,
                                        const std::string& attached) {
    m_page->OnPostLoadVideosHandle(data, intValue, attached);
}

void CMyVideoUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender == nullptr)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == uikit::kNotifyItemSelect) {
        if (name == L"com_video_course_type")
            m_page->OnCourseTypeSelected();
        return;
    }
    if (msg.sType != uikit::kNotifyClick)
        return;
    if (name == L"btn_more_sku") {
        m_page->OnMoreSkuClicked();
    } else if (name == L"btn_ref_sku" || name == L"btn_load_video_retry") {
        m_page->OnRefreshClicked();
    } else if (name == L"btn_video_item") {
        if (const VideoCourseInfo* course = CourseOfTileTag(msg.pSender->GetTag())) {
            const VideoCourseInfo copy = *course;
            m_page->OnVideoItemClicked(copy);
        }
    } else if (name == L"btn_video_info_action") {
        m_page->OnInfoActionClicked(win32::Utf16ToUtf8Lenient(msg.pSender->GetUserData()));
    }
}

// ---------------------------------------------------------------------------------------
// The page's controls.

bool CMyVideoUI::HasControl(const std::string& name) const {
    return Child(name) != nullptr;
}

void CMyVideoUI::Apply(const ControlChange& change) {
    uikit::CControlUI* control = Child(change.control);
    if (control == nullptr)
        return;
    using Kind = ControlChange::Kind;
    switch (change.kind) {
        case Kind::kShow:
            control->SetVisible(change.flag);
            break;
        case Kind::kEnable:
            control->SetEnabled(change.flag);
            break;
        case Kind::kText:
            control->SetText(W(change.text));
            break;
        case Kind::kUserData:
            control->SetUserData(W(change.text));
            break;
        case Kind::kTag:
            control->SetTag(static_cast<UINT_PTR>(change.number));
            break;
        case Kind::kAnimate:
            if (auto* gif = dynamic_cast<uikit::CGifAnimUI*>(control)) {
                if (change.flag)
                    gif->PlayGif();
                else
                    gif->StopGif();
            }
            break;
        case Kind::kPadding:
            control->SetPadding(RECT{0, 0, 0, static_cast<LONG>(change.number)});
            break;
        default:
            break;
    }
}

void CMyVideoUI::SetSkuLabel(const std::string& text, int64_t classStudentId) {
    if (uikit::CControlUI* label = Child("lab_sku_name")) {
        label->SetText(W(text));
        label->SetTag(static_cast<UINT_PTR>(classStudentId));
    }
}

int CMyVideoUI::SelectedCourseType() const {
    const auto* types = dynamic_cast<const uikit::CComboUI*>(Child("com_video_course_type"));
    return types == nullptr ? -1 : types->GetCurSel();
}

void CMyVideoUI::ClearTiles() {
    m_tileTagBase += m_tiles.size();
    m_tiles.clear();
    if (uikit::CContainerUI* grid = Grid())
        grid->RemoveAll();
}

void CMyVideoUI::AddTile(const VideoCourseInfo& course, const VideoTileView& view) {
    uikit::CContainerUI* grid = Grid();
    if (grid == nullptr)
        return;
    uikit::CControlUI* tile = m_builtTile ? m_tileBuilder.Create(nullptr, m_pManager)
                                          : m_tileBuilder.Create(L"Class_VideoUI_List_Item.xml",
                                                                 nullptr, nullptr, m_pManager);
    if (tile == nullptr) {
        LOG_WARNING << "the video tile could not be built  id:[" << course.id << "]";
        return;
    }
    m_builtTile = true;
    m_tiles.push_back({course, tile});
    const UINT_PTR tag = m_tileTagBase + m_tiles.size();
    tile->SetTag(tag);
    grid->Add(tile);
    const auto find = [&](const wchar_t* name) {
        return m_pManager->FindSubControlByName(tile, name);
    };
    if (auto* cover = find(L"con_video_img"))
        cover->SetBkImage(W(view.coverImage));
    if (auto* badge = find(L"con_video_type")) {
        badge->SetBkImage(W(view.badgeImage));
        badge->SetVisible(!view.badgeImage.empty());
    }
    if (auto* name = find(L"lab_video_name"))
        name->SetText(W(view.progressText));
    if (auto* button = find(L"btn_video_item")) {
        button->SetToolTip(W(view.tooltip));
        button->SetTag(tag);
    }
}

void CMyVideoUI::SetTileCover(int64_t id, const std::string& path) {
    for (const Tile& tile : m_tiles) {
        if (tile.course.id != id)
            continue;
        if (auto* cover = m_pManager->FindSubControlByName(tile.control, L"con_video_img")) {
            cover->SetBkImage(W(path));
        }
    }
}

const VideoCourseInfo* CMyVideoUI::CourseOfTileTag(UINT_PTR tag) const {
    if (tag <= m_tileTagBase || tag - m_tileTagBase > m_tiles.size())
        return nullptr;
    return &m_tiles[tag - m_tileTagBase - 1].course;
}

// ---------------------------------------------------------------------------------------
// The sku menu, notices and pages.

VideoPageHost::MenuAnchor CMyVideoUI::GetSkuMenuAnchor() const {
    MenuAnchor anchor;
    anchor.pageRight = GetPos().right;
    if (const uikit::CControlUI* more = Child("btn_more_sku")) {
        anchor.buttonBottom = more->GetPos().top + more->GetHeight();
    }
    return anchor;
}

void CMyVideoUI::OpenSkuMenu(const SkuMenuLayout& menu) {
    // The class window has no frame: its client point (x, y) is window.left + x, window.top + y.
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    const POINT at{window.left + menu.x, window.top + menu.y};
    uikit::CMenuWnd* wnd =
        uikit::CMenuWnd::CreateMenu(nullptr, L"Class_ClassUI_Class_List.xml", at, m_pManager,
                                    uikit::eMenuAlignment_Left | uikit::eMenuAlignment_Top);
    if (wnd == nullptr || wnd->GetMenuUI() == nullptr)
        return;
    uikit::CMenuUI* list = wnd->GetMenuUI();
    for (const SkuMenuItem& item : menu.items) {
        auto* element = new uikit::CMenuElementUI();
        element->SetName(L"sku_name_menu");
        element->SetText(W(item.text));
        element->SetToolTip(W(item.text));
        element->SetUserData(W(item.userData));
        element->SetTag(static_cast<UINT_PTR>(item.tag));
        element->SetFixedWidth(kSkuMenuWidth);
        element->SetFixedHeight(kSkuMenuItemHeight);
        list->Add(element);
    }
    wnd->ResizeMenu();
    RECT sized{};
    GetWindowRect(wnd->GetHWND(), &sized);
    if (SkuMenuNeedsCut(sized.bottom - sized.top)) {
        list->SetAttribute(L"vscrollbar", L"true");
        MoveWindow(wnd->GetHWND(), sized.left, at.y, sized.right - sized.left, kSkuMenuMaxHeight,
                   TRUE);
    }
}

void CMyVideoUI::ShowFadingNotice(const std::string& text) {
    if (m_deps.notice) {
        m_deps.notice(text);
        return;
    }
    ShowSucceedRemind(m_hWnd, 40, W(text), 90, 35);
}

void CMyVideoUI::OpenServicePage(const std::string& url) {
    if (m_deps.openPage) {
        m_deps.openPage(url);
        return;
    }
    CSessionManager::SafeOpenUrl(W(url), 1, false);
}

VideoPageHost::OwnerTaskPoster CMyVideoUI::OwnerPoster() {
    return m_tasks.GetPoster();
}
