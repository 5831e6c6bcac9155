// The my-classes page's two lesson lists (its own classes' and the audit class's): the chapter
// and lesson rows built from the skin's item markup and filled from the page logic's records,
// the records themselves under the tags the rows' buttons carry, and the rows that show each
// download. Owned by the page's control (CMyClassUI), which hands it the page host's row calls;
// it reaches the page's controls only through the lookup it is given. UI thread of the class
// window; borrows the paint manager, which outlives it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pages/myclass/lessons/lesson_actions.h"
#include "myclass_page_host.h"
#include "uikit/builder.h"
#include "uikit/list.h"
#include "uikit/paint_manager.h"

class LessonRowList {
public:
    // The page's control of `name`; null when the skin lacks it.
    using ChildLookup = std::function<uikit::CControlUI*(const std::string& name)>;

    LessonRowList(uikit::CPaintManagerUI* manager, ChildLookup child);

    // Removes a list's rows with their records and download entries.
    void Clear(LessonList list);
    void AddChapter(LessonList list, const ChapterInfo& chapter);
    void AddLesson(LessonList list, const LessonRowView& view);
    void Select(LessonList list, int index);
    int Count(LessonList list) const;
    // The busy animation or the button of every row that shows `uid`.
    void ShowProgress(const std::string& uid, int percent);
    // The end of a row download on every row that shows `uid`; false when none does.
    bool FinishDownload(const std::string& uid, const RowDownloadEnd& end);
    // The record of a lesson row (of either list) whose button carries `tag`; null for any
    // other tag, and for the rows of a list cleared since.
    const LessonRowView* RowOfTag(UINT_PTR tag) const;

private:
    uikit::CControlUI* Child(const std::string& name) const;
    uikit::CListUI* ListOf(LessonList list) const;
    // The rows of either list that show `uid`.
    std::vector<uikit::CControlUI*> RowsOfUid(const std::string& uid) const;

    uikit::CPaintManagerUI* m_pManager;
    ChildLookup m_child;
    uikit::CDialogBuilder m_chapterItemBuilder;  // keeps the chapter row's markup
    bool m_builtChapterRow = false;
    // A lesson row's record under the tag its buttons carry. Tags are never reused, so a
    // button of a removed row finds nothing.
    struct RowRecord {
        LessonList list;
        std::unique_ptr<LessonRowView> view;
    };
    std::map<UINT_PTR, RowRecord> m_rowViews;
    UINT_PTR m_lastRowTag = 0;
    // uid -> the lesson rows that show it, in either list (a course may sit in both).
    struct UidRow {
        LessonList list;
        uikit::CControlUI* row;
    };
    std::multimap<std::string, UidRow> m_downRowMap;
};
