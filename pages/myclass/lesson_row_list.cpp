// The my-classes page's two lesson lists (see lesson_row_list.h).
#include "lesson_row_list.h"

#include "app/client_log.h"
#include "uikit/controls.h"
#include "pages/common/wide_text.h"

namespace {

using page_text::W;

uikit::CControlUI* Sub(uikit::CPaintManagerUI* manager, uikit::CControlUI* parent,
                       const wchar_t* name) {
    return manager != nullptr ? manager->FindSubControlByName(parent, name) : nullptr;
}

void FillButton(uikit::CControlUI* control, const ButtonView& view, UINT_PTR tag,
                const wchar_t* completedPrefix) {
    auto* button = dynamic_cast<uikit::CButtonUI*>(control);
    if (button == nullptr) return;
    button->SetVisible(view.visible);
    button->SetEnabled(view.enabled);
    button->SetToolTip(W(view.tooltip));
    if (!view.userData.empty()) button->SetUserData(W(view.userData));
    if (tag != 0) button->SetTag(tag);
    const std::wstring face = view.completed && completedPrefix != nullptr ? completedPrefix
                                                                           : W(view.face);
    if (!face.empty()) {
        const std::wstring dest = L"' dest='2,11,60,39'";
        button->SetNormalImage(L"file='" + face + L"_nor.png" + dest);
        button->SetHotImage(L"file='" + face + L"_hot.png" + dest);
        button->SetPushedImage(L"file='" + face + L"_puh.png" + dest);
        // The completed faces have no disabled picture: they are never disabled.
        if (!view.completed) button->SetDisabledImage(L"file='" + face + L"_dis.png" + dest);
    }
}

void ShowAnimation(uikit::CControlUI* control, bool play) {
    auto* gif = dynamic_cast<uikit::CGifAnimUI*>(control);
    if (gif == nullptr) return;
    gif->SetVisible(play);
    if (play) gif->PlayGif(); else gif->StopGif();
}

}  // namespace

LessonRowList::LessonRowList(uikit::CPaintManagerUI* manager, ChildLookup child)
    : m_pManager(manager), m_child(std::move(child)) {}

uikit::CControlUI* LessonRowList::Child(const std::string& name) const {
    return m_child ? m_child(name) : nullptr;
}

uikit::CListUI* LessonRowList::ListOf(LessonList list) const {
    return dynamic_cast<uikit::CListUI*>(
        Child(list == LessonList::kOwn ? "list_course" : "list_audit_course"));
}

std::vector<uikit::CControlUI*> LessonRowList::RowsOfUid(const std::string& uid) const {
    std::vector<uikit::CControlUI*> rows;
    const auto [begin, end] = m_downRowMap.equal_range(uid);
    for (auto it = begin; it != end; ++it) rows.push_back(it->second.row);
    return rows;
}

void LessonRowList::Clear(LessonList which) {
    // The uid map and the records go with the rows: nothing may point into a removed row.
    std::erase_if(m_downRowMap, [which](const auto& entry) { return entry.second.list == which; });
    std::erase_if(m_rowViews, [which](const auto& entry) { return entry.second.list == which; });
    if (uikit::CListUI* list = ListOf(which)) list->RemoveAll();
}

void LessonRowList::AddChapter(LessonList which, const ChapterInfo& chapter) {
    uikit::CListUI* list = ListOf(which);
    if (list == nullptr) return;
    uikit::CControlUI* row = m_builtChapterRow
                                 ? m_chapterItemBuilder.Create(nullptr, m_pManager)
                                 : m_chapterItemBuilder.Create(L"Class_Course_Chapter_Item.xml",
                                                               nullptr, nullptr, m_pManager);
    if (row == nullptr) return;
    m_builtChapterRow = true;
    // The space sets a chapter apart from the lessons above it: the list's first row has none,
    // so the rows stand where they stood whenever the list is built again.
    if (list->GetCount() > 0) row->SetPadding(RECT{0, 28, 0, 0});
    list->Add(row);
    if (uikit::CControlUI* name = Sub(m_pManager, row, L"lab_chapter_name")) {
        name->SetText(W(chapter.chapterName));
    }
}

void LessonRowList::AddLesson(LessonList which, const LessonRowView& view) {
    uikit::CListUI* list = ListOf(which);
    if (list == nullptr) return;
    uikit::CDialogBuilder builder;
    uikit::CControlUI* row = builder.Create(L"Class_Course_Item.xml", nullptr, nullptr, m_pManager);
    if (row == nullptr) {
        LOG_WARNING << "courseElement == NULL    courseName:[" << view.name << "]";
        return;
    }
    list->Add(row);
    const UINT_PTR tag = ++m_lastRowTag;
    m_rowViews[tag] = RowRecord{which, std::make_unique<LessonRowView>(view)};
    const auto find = [&](const wchar_t* name) { return Sub(m_pManager, row, name); };
    if (auto* name = find(L"lab_course_name")) {
        name->SetText(W(view.name));
        name->SetToolTip(W(view.name));
    }
    if (auto* live = find(L"con_live")) live->SetVisible(view.live);
    for (const wchar_t* lock : {L"con_shared", L"con_shared_lock_icon"}) {
        if (auto* c = find(lock)) c->SetVisible(view.shareLocked);
    }
    if (auto* time = find(L"lab_course_time")) time->SetText(W(view.time));
    if (auto* upgrade = find(L"btn_course_update")) {
        upgrade->SetVisible(view.upgradeVisible);
        upgrade->SetEnabled(view.upgradeEnabled);
    }
    if (auto* buttons = find(L"hor_class_buttons")) {
        buttons->SetTag(static_cast<UINT_PTR>(view.serviceTag));
        buttons->SetVisible(view.buttonsVisible);
    }
    for (const char* pageLevel : {"opn_class_learn", "btn_audit_class"}) {
        if (auto* c = Child(pageLevel)) c->SetTag(static_cast<UINT_PTR>(view.serviceTag));
    }
    if (view.serviceTag == 2) {
        if (auto* audit = Child("btn_audit_class")) audit->SetUserData(W(view.auditUserData));
    }
    for (const std::string& uid : view.downloadUids) m_downRowMap.insert({uid, {which, row}});
    if (!view.buttonsVisible) return;
    FillButton(find(L"btn_course_play"), view.play, view.liveTag ? tag : 0, nullptr);
    FillButton(find(L"btn_course_play_audio"), view.playAudio, 0, nullptr);
    FillButton(find(L"btn_course_ppt"), view.ppt, view.pptTag ? tag : 0,
               L"Class_Course_PPT_Complate");
    FillButton(find(L"btn_course_homework"), view.homework, view.homeworkTag ? tag : 0, nullptr);
    FillButton(find(L"btn_course_down"), view.down, view.downTag ? tag : 0,
               L"Class_Course_Down_Complate");
    if (view.down.animating) ShowAnimation(find(L"gif_course_course"), true);
}

const LessonRowView* LessonRowList::RowOfTag(UINT_PTR tag) const {
    const auto found = m_rowViews.find(tag);
    return found == m_rowViews.end() ? nullptr : found->second.view.get();
}

void LessonRowList::Select(LessonList which, int index) {
    if (uikit::CListUI* list = ListOf(which)) list->SelectItem(index, false, false);
}

int LessonRowList::Count(LessonList which) const {
    const uikit::CListUI* list = ListOf(which);
    return list == nullptr ? 0 : list->GetCount();
}

void LessonRowList::ShowProgress(const std::string& uid, int percent) {
    const std::vector<uikit::CControlUI*> rows = RowsOfUid(uid);
    if (rows.empty()) return;
    const std::optional<RowProgressView> view = DecideRowProgress(uid, percent);
    if (!view) return;
    for (uikit::CControlUI* row : rows) {
        ShowAnimation(Sub(m_pManager, row, W(view->busyControl).c_str()), view->animating);
        if (auto* b = Sub(m_pManager, row, W(view->buttonControl).c_str())) {
            b->SetVisible(!view->animating);
        }
    }
}

bool LessonRowList::FinishDownload(const std::string& uid, const RowDownloadEnd& end) {
    const std::vector<uikit::CControlUI*> rows = RowsOfUid(uid);
    if (rows.empty() || m_pManager == nullptr) return false;
    // A row without the busy control is still a row: the report follows all the same.
    for (uikit::CControlUI* row : rows) {
        auto* busy = m_pManager->FindSubControlByName(row, W(end.busyControl).c_str());
        if (busy == nullptr) continue;
        auto* button = dynamic_cast<uikit::CButtonUI*>(
            m_pManager->FindSubControlByName(row, W(end.buttonControl).c_str()));
        if (button != nullptr) {
            if (end.finished) {
                button->SetNormalImage(W(end.normalImage));
                button->SetHotImage(W(end.hotImage));
                button->SetPushedImage(W(end.pushedImage));
                button->SetToolTip(W(end.tooltip));
            }
            button->SetVisible(true);
        }
        busy->SetVisible(false);
        if (auto* gif = dynamic_cast<uikit::CGifAnimUI*>(busy)) gif->StopGif();
    }
    return true;
}
