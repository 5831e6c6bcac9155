// The kit's controls: options, focus, edits, keys and list rows, driven through the window.
#include <gtest/gtest.h>

#include "compat/uikit/testing/uikit_test_support.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"

namespace uikit_test {
namespace {

namespace drv = uikit::testing;

// The controls window with a log of every notification as "type:sender" and, for
// "selectchanged", "=<new state>".
class ControlsWindow : public TestWindow {
public:
    // Entries in order of arrival, for example "click:opt_b" or "selectchanged:opt_a=0".
    std::vector<std::string> log;
    ControlsWindow() {
        skin = L"controls.xml";
        onNotify = [this](TNotifyUI& msg) {
            std::string entry = Describe(msg);
            if (msg.sType == kNotifySelectChanged)
                entry += "=" + std::to_string(msg.wParam);
            // Item selections also carry the new index, for example "itemselect:combo=1".
            if (msg.sType == kNotifyItemSelect)
                entry += "=" + std::to_string(msg.wParam);
            log.push_back(entry);
        };
    }
};

std::vector<std::string> SelectedOptions(ControlsWindow& window) {
    std::vector<std::string> selected;
    // The names are checked in this fixed order, so expected lists must follow it, for example
    // {"opt_c", "check"}.
    for (const wchar_t* name : {L"opt_a", L"opt_b", L"opt_c", L"check"}) {
        if (window.Find<COptionUI>(name)->IsSelected())
            selected.push_back(Narrow(name));
    }
    return selected;
}

TEST(UikitControlsTest, OptionGroupAndNotificationRules) {
    struct Case {
        const char* what;
        // The initial selections are made with notify off, so they add nothing to the log.
        std::vector<const wchar_t*> initially;  // set quietly before the action
        std::function<void(ControlsWindow&)> act;
        std::vector<std::string> notifications;
        std::vector<std::string> selected;
    };
    auto select = [](const wchar_t* name, bool selected, bool notify) {
        // Returns an action that calls Selected directly, so no focus or click notifications
        // appear, only what Selected itself reports.
        return [=](ControlsWindow& w) { w.Find<COptionUI>(name)->Selected(selected, notify); };
    };
    auto click = [](const wchar_t* name) {
        // ASSERT_TRUE inside the lambda returns from the lambda only. A failed click is recorded,
        // but the case goes on to compare its logs.
        return [=](ControlsWindow& w) { ASSERT_TRUE(drv::Click(w.Find(name))); };
    };
    const std::vector<Case> cases = {
        {"select one of a group",
         {},
         select(L"opt_a", true, true),
         {"selectchanged:opt_a=1"},
         {"opt_a"}},
        {"selecting the selected one does nothing",
         {L"opt_a"},
         select(L"opt_a", true, true),
         {},
         {"opt_a"}},
        {"selecting clears the group first, with notifications",
         {L"opt_a"},
         select(L"opt_b", true, true),
         {"selectchanged:opt_a=0", "selectchanged:opt_b=1"},
         {"opt_b"}},
        {"the same without notifications",
         {L"opt_a"},
         select(L"opt_b", true, false),
         {},
         {"opt_b"}},
        {"clearing notifies too",
         {L"opt_a"},
         select(L"opt_a", false, true),
         {"selectchanged:opt_a=0"},
         {}},
        {"clearing a cleared one does nothing", {}, select(L"opt_a", false, true), {}, {}},
        {"an option without a group leaves the group alone",
         {L"opt_c"},
         select(L"check", true, true),
         {"selectchanged:check=1"},
         {"opt_c", "check"}},
        {"a click selects within the group",
         {L"opt_a"},
         click(L"opt_b"),
         {"setfocus:opt_b", "click:opt_b", "selectchanged:opt_a=0", "selectchanged:opt_b=1"},
         {"opt_b"}},
        {"a click on the selected one only clicks",
         {L"opt_a"},
         click(L"opt_a"),
         {"setfocus:opt_a", "click:opt_a"},
         {"opt_a"}},
        {"a click toggles an option without a group",
         {L"check"},
         click(L"check"),
         {"setfocus:check", "click:check", "selectchanged:check=0"},
         {}},
    };
    // Each case gets a fresh window, so a selection left by one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ControlsWindow window;
        ASSERT_NE(window.CreatePopup(), nullptr);
        window.ShowWindow(true);
        for (const wchar_t* name : c.initially)
            window.Find<COptionUI>(name)->Selected(true, false);
        // The log is cleared after the initial setup, so only the action's notifications are
        // compared.
        window.log.clear();
        c.act(window);
        EXPECT_EQ(window.log, c.notifications);
        EXPECT_EQ(SelectedOptions(window), c.selected);
    }
}

TEST(UikitControlsTest, FocusMovesWithKillFocusThenSetFocusForEveryControlClass) {
    ControlsWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.ShowWindow(true);
    for (const wchar_t* name : {L"label", L"text", L"button", L"opt_a", L"check", L"edit", L"rich",
                                L"progress", L"combo", L"gif", L"row0", L"page0"}) {
        SCOPED_TRACE(Narrow(name));
        CControlUI* control = window.Find(name);
        ASSERT_NE(control, nullptr);
        // Focusing edit2 before each click guarantees a focus change, so every click must produce
        // killfocus then setfocus, even for a control that already had the focus in an earlier
        // pass.
        window.Find(L"edit2")->SetFocus();
        window.log.clear();
        ASSERT_TRUE(drv::Click(control));
        // At least two entries are required, because a click can add further notifications after
        // the focus pair.
        ASSERT_GE(window.log.size(), 2u);
        EXPECT_EQ(window.log[0], "killfocus:edit2");
        EXPECT_EQ(window.log[1], "setfocus:" + Narrow(name));
        EXPECT_EQ(window.Manager().GetFocus(), control);
        EXPECT_TRUE(control->IsFocused());
        EXPECT_FALSE(window.Find(L"edit2")->IsFocused());
    }
    // Hiding the focused control takes the focus away; focusing it again is refused.
    CControlUI* edit = window.Find(L"edit");
    edit->SetFocus();
    window.log.clear();
    edit->SetVisible(false);
    EXPECT_EQ(window.log, (std::vector<std::string>{"killfocus:edit"}));
    EXPECT_EQ(window.Manager().GetFocus(), nullptr);
    // The test expects the manager to keep no focus for a hidden control.
    edit->SetFocus();
    EXPECT_EQ(window.Manager().GetFocus(), nullptr);
}

TEST(UikitControlsTest, EditTypingSelectionMaxLengthAndKeys) {
    ControlsWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* edit = window.Find<CEditUI>(L"edit");
    // The sign-in window's rule: an "&" typed into the account is removed and the caret stays
    // where it was.
    window.onNotify = [&](TNotifyUI& msg) {
        window.log.push_back(Describe(msg));
        if (msg.sType != kNotifyTextChanged || msg.pSender != edit)
            return;
        std::wstring text = edit->GetText();
        const size_t amp = text.find(L'&');
        if (amp == std::wstring::npos)
            return;
        std::wstring cleaned;
        for (wchar_t c : text) {
            if (c != L'&')
                cleaned += c;
        }
        edit->SetText(cleaned);
        // The caret goes back to where the "&" was. After "a&b" is pasted, amp is 1, so the text
        // becomes "ab" with the caret between the letters.
        edit->SetSel(static_cast<long>(amp), static_cast<long>(amp));
    };
    ASSERT_TRUE(drv::Click(edit));
    window.log.clear();
    drv::TypeText(window.GetHWND(), L"x&");
    EXPECT_EQ(edit->GetText(), L"x");
    edit->SetSelAll();
    edit->SetReplaceSel(L"a&b");  // pasted at once: the caret lands between the letters
    EXPECT_EQ(edit->GetText(), L"ab");
    drv::TypeText(window.GetHWND(), L"c");
    EXPECT_EQ(edit->GetText(), L"acb");
    // Four text changes are expected across typing "x", typing "&", the paste and typing "c".
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "textchanged:edit"), 4);

    // The caret sits after "ac" in "acb", so Backspace removes the "c".
    drv::KeyDown(window.GetHWND(), VK_BACK);
    EXPECT_EQ(edit->GetText(), L"ab");
    edit->SetMaxChar(3);
    edit->SetSel(2, 2);
    // With a maximum of 3 and "ab" already present, only "x" fits, giving "abx".
    drv::TypeText(window.GetHWND(), L"xyz");
    EXPECT_EQ(edit->GetText(), L"abx");
    edit->SetSelAll();
    drv::TypeText(window.GetHWND(), L"Q");
    EXPECT_EQ(edit->GetText(), L"Q");

    edit->SetPasswordMode(true);
    edit->SetPasswordChar(L'#');
    // Password mode changes only what is displayed: one character shows as "#", while GetText
    // still returns "Q".
    EXPECT_EQ(edit->GetDisplayText(), L"#");
    EXPECT_EQ(edit->GetText(), L"Q");
    edit->SetNumberOnly(true);
    drv::TypeText(window.GetHWND(), L"1a2");
    // Number-only filtering applies to new keys only: the "a" is dropped, and the existing "Q"
    // stays.
    EXPECT_EQ(edit->GetText(), L"Q12");

    window.log.clear();
    drv::KeyDown(window.GetHWND(), VK_RETURN);
    drv::KeyDown(window.GetHWND(), VK_TAB);
    EXPECT_EQ(window.log, (std::vector<std::string>{"return:edit", "key_tab:edit"}));
    edit->SetReadOnly(true);
    drv::TypeText(window.GetHWND(), L"9");
    // A read-only edit ignores typed characters and keeps "Q12".
    EXPECT_EQ(edit->GetText(), L"Q12");
}

// What a painted field draws besides its text: the caret's 1-pixel fill and the selection's band.
struct EditPaint {
    // Only the last text draw is kept.
    RECT text{};                 // where the text went (no text: rect left at 0)
    // A fill is classified by width alone: exactly 1 pixel wide counts as a caret.
    std::vector<RECT> carets;    // fills 1 pixel wide in the text's colour
    std::vector<RECT> bands;     // other fills: the selection
};

EditPaint PaintOf(CEditUI* edit) {
    // Paints into an off-screen 400 x 300 memory bitmap and reads back the operations recorded for
    // that DC.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 300);
    HGDIOBJ old = SelectObject(dc, bitmap);
    edit->PaintText(dc);
    EditPaint paint;
    for (const DrawOp& op : GetDisplayList(dc)) {
        if (op.kind == DrawOp::kText)
            paint.text = op.rect;
        else if (op.kind == DrawOp::kFill && op.rect.right - op.rect.left == 1)
            paint.carets.push_back(op.rect);
        else if (op.kind == DrawOp::kFill)
            paint.bands.push_back(op.rect);
    }
    // The original object is selected back before the bitmap is deleted, because GDI does not free
    // a bitmap that is still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return paint;
}

// A person sees where the next key goes: the focused field draws its caret after the character
// before it (moved by the keys that move it) and its selection as a band behind the text; a
// field without the focus draws neither.
TEST(UikitControlsTest, AFocusedEditShowsItsCaretAndSelection) {
    ControlsWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* edit = window.Find<CEditUI>(L"edit");
    ASSERT_TRUE(drv::Click(edit));
    EditPaint empty = PaintOf(edit);
    ASSERT_EQ(empty.carets.size(), 1u) << "an empty focused field shows its caret";
    // With no text, the caret sits at the control's left edge plus the text padding.
    EXPECT_EQ(empty.carets[0].left, edit->GetPos().left + edit->GetTextPadding().left);

    drv::TypeText(window.GetHWND(), L"abc");
    const LONG width = CRenderEngine::GetTextSize(nullptr, edit->GetManager(), L"abc",
                                                  edit->GetFont(), edit->GetTextStyle()).cx;
    const LONG bWidth = CRenderEngine::GetTextSize(nullptr, edit->GetManager(), L"ab",
                                                   edit->GetFont(), edit->GetTextStyle()).cx;
    // The two widths must differ, or the caret positions checked below could not tell the letters
    // apart.
    ASSERT_GT(width, bWidth);
    EditPaint typed = PaintOf(edit);
    ASSERT_EQ(typed.carets.size(), 1u);
    // The caret follows the last character: the left of the text plus the width of "abc".
    EXPECT_EQ(typed.carets[0].left, typed.text.left + width);
    EXPECT_TRUE(typed.bands.empty());
    drv::KeyDown(window.GetHWND(), VK_LEFT);
    // One Left moves the caret before the "c", so it sits after "ab".
    EXPECT_EQ(PaintOf(edit).carets.at(0).left, typed.text.left + bWidth);
    drv::KeyDown(window.GetHWND(), VK_HOME);
    EXPECT_EQ(PaintOf(edit).carets.at(0).left, typed.text.left);

    edit->SetSelAll();
    EditPaint selected = PaintOf(edit);
    ASSERT_EQ(selected.bands.size(), 1u);
    EXPECT_EQ(selected.bands[0].left, selected.text.left);
    // Select-all spans exactly the width of "abc", starting where the text starts.
    EXPECT_EQ(selected.bands[0].right, selected.text.left + width);
    EXPECT_GT(selected.bands[0].bottom, selected.bands[0].top);

    edit->SetReadOnly(true);
    EditPaint readOnly = PaintOf(edit);
    EXPECT_TRUE(readOnly.carets.empty()) << "a read-only field shows no caret";
    // Read-only hides the caret, but the selection band stays.
    EXPECT_EQ(readOnly.bands.size(), 1u) << "but its selection";
    edit->SetReadOnly(false);

    // Clicking the button moves the focus away from the edit, after which the edit draws neither
    // caret nor selection.
    ASSERT_TRUE(drv::Click(window.Find(L"button")));
    EditPaint unfocused = PaintOf(edit);
    EXPECT_TRUE(unfocused.carets.empty());
    EXPECT_TRUE(unfocused.bands.empty());
}

TEST(UikitControlsTest, KeysReachTheFocusedEditEvenWhenAFilterHandlesThem) {
    // The sign-in window's filter swallows Return; its edits still report "return", as a
    // native edit child would.
    ControlsWindow window;
    std::vector<std::string> filtered;
    window.onFilter = [&](UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
        if (msg == WM_KEYDOWN && wParam == VK_RETURN) {
            // The filter marks Return as handled by returning true with a result of 0.
            filtered.push_back("return");
            *result = 0;
            return true;
        }
        return false;
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    window.Find(L"edit")->SetFocus();
    window.log.clear();
    drv::KeyDown(window.GetHWND(), VK_RETURN);
    EXPECT_EQ(filtered.size(), 1u);
    // The filter still runs, but the focused edit reports "return" as well.
    EXPECT_EQ(window.log, (std::vector<std::string>{"return:edit"}));
    // Without an edit focused the filter's answer ends the key.
    window.Find(L"button")->SetFocus();
    window.log.clear();
    drv::KeyDown(window.GetHWND(), VK_RETURN);
    EXPECT_EQ(filtered.size(), 2u);
    EXPECT_TRUE(window.log.empty());
}

TEST(UikitControlsTest, ListRowsClickSelectAndHover) {
    TestWindow window;
    window.skin = L"users.xml";
    std::vector<std::string> log;
    window.onNotify = [&](TNotifyUI& msg) {
        std::string entry = Describe(msg);
        // Item selections show both message parameters, for example "=1,-1".
        if (msg.sType == kNotifyItemSelect)
            entry += "=" + std::to_string(msg.wParam) + "," + std::to_string(msg.lParam);
        // Focus changes are left out, so the log shows only mouse, click and selection traffic.
        if (msg.sType != kNotifySetFocus && msg.sType != kNotifyKillFocus)
            log.push_back(entry);
    };
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* list = window.Find<CListUI>(L"list_user");
    CDialogBuilder builder;
    std::vector<CListContainerElementUI*> rows;
    for (int i = 0; i < 3; ++i) {
        // The first Create loads users_item.xml. After that the builder's markup is valid, so
        // later rows are built from the markup it has already parsed.
        CControlUI* row =
            builder.GetMarkup()->IsValid()
                ? builder.Create(nullptr, &window.Manager())
                : builder.Create(L"users_item.xml", nullptr, nullptr, &window.Manager());
        ASSERT_TRUE(list->Add(row));
        rows.push_back(static_cast<CListContainerElementUI*>(row));
    }
    auto label = [&](int i) {
        return window.Manager().FindSubControlByName(rows[i], L"user_name");
    };
    auto del = [&](int i) { return window.Manager().FindSubControlByName(rows[i], L"user_del"); };

    ASSERT_TRUE(drv::Click(label(1)));
    EXPECT_EQ(log,
              (std::vector<std::string>{"mouseenter:list_item_user", "itemclick:list_item_user",
                                        "itemselect:list_user=1,-1"}));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_TRUE(rows[1]->IsSelected());

    log.clear();
    // Clicking the delete button in row 2 moves the hover from row 1 to row 2, and only the button
    // reports a click, so the selection stays at 1.
    ASSERT_TRUE(drv::Click(del(2)));  // a button in a row clicks; the row is not clicked
    EXPECT_EQ(log, (std::vector<std::string>{"mouseleave:list_item_user",
                                             "mouseenter:list_item_user", "click:user_del"}));
    EXPECT_EQ(list->GetCurSel(), 1);

    log.clear();
    // Selecting with notification off logs nothing.
    EXPECT_TRUE(list->SelectItem(0, false, false));
    EXPECT_TRUE(log.empty());
    // Index 3 is past the three rows, so selection fails.
    EXPECT_FALSE(list->SelectItem(3));
    EXPECT_TRUE(list->Remove(rows[0]));
    // Removing the selected row clears the selection to -1, and the rows after it shift down by
    // one index.
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(rows[1]->GetIndex(), 0);
    EXPECT_EQ(rows[2]->GetIndex(), 1);
    drv::Pump();  // the removed row is deleted after the message
}

TEST(UikitControlsTest, SelectingARowScrollsItIntoTheList) {
    TestWindow window;
    window.skin = L"users.xml";  // the list fills a 200 x 200 window, less a 1-pixel border
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* list = window.Find<CListUI>(L"list_user");
    CDialogBuilder builder;
    std::vector<CControlUI*> rows;
    // Twelve rows of 32 pixels make 384 pixels, more than the roughly 198-pixel list, so the later
    // rows start out of view.
    for (int i = 0; i < 12; ++i) {  // 32 pixels each
        CControlUI* row =
            builder.GetMarkup()->IsValid()
                ? builder.Create(nullptr, &window.Manager())
                : builder.Create(L"users_item.xml", nullptr, nullptr, &window.Manager());
        ASSERT_TRUE(list->Add(row));
        rows.push_back(row);
    }
    auto shows = [&](int i) {
        // Layout runs first so that positions reflect the latest scroll.
        window.Manager().UpdateLayout();
        const RECT area = list->GetPos();
        const RECT row = rows[i]->GetPos();
        return row.top >= area.top && row.bottom <= area.bottom;
    };
    window.Manager().UpdateLayout();
    ASSERT_FALSE(shows(11));

    ASSERT_TRUE(list->SelectItem(11));
    EXPECT_TRUE(shows(11));
    // Selecting a row below the view scrolls just far enough to line its bottom up with the list's
    // bottom.
    EXPECT_EQ(rows[11]->GetPos().bottom, list->GetPos().bottom) << "the least scroll";
    ASSERT_TRUE(list->SelectItem(1));
    EXPECT_TRUE(shows(1));
    // Selecting a row above the view lines its top up with the list's top.
    EXPECT_EQ(rows[1]->GetPos().top, list->GetPos().top);
    const SIZE before = list->GetScrollPos();
    ASSERT_TRUE(list->SelectItem(2));  // already in view: no scroll
    EXPECT_EQ(list->GetScrollPos().cy, before.cy);
    list->EnsureVisible(40);  // no such row
    EXPECT_EQ(list->GetScrollPos().cy, before.cy);
}

TEST(UikitControlsTest, TabComboProgressAndProperties) {
    ControlsWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* tab = window.Find<CTabLayoutUI>(L"tab");
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_TRUE(tab->SelectItem(1));
    EXPECT_EQ(tab->GetCurSel(), 1);
    EXPECT_FALSE(window.Find(L"page0")->IsVisible());
    EXPECT_TRUE(window.Find(L"page1")->IsVisible());
    // Index 2 is out of range for this tab, so it fails and leaves page 1 selected.
    EXPECT_FALSE(tab->SelectItem(2));
    EXPECT_EQ(tab->GetCurSel(), 1);

    auto* combo = window.Find<CComboUI>(L"combo");
    window.log.clear();
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_EQ(combo->GetText(), L"two");
    EXPECT_EQ(window.log, (std::vector<std::string>{"itemselect:combo=1"}));

    auto* progress = window.Find<CProgressUI>(L"progress");
    EXPECT_EQ(progress->GetValue(), 50);
    progress->SetValue(250);
    // A value of 250 is clamped to the maximum, and the test expects 100.
    EXPECT_EQ(progress->GetValue(), 100);

    // A record's address travels in the tag: all of its bits.
    CControlUI* label = window.Find(L"label");
    // On a 64-bit build this value has bits set above the low 32, so the check fails if the tag is
    // narrowed.
    const UINT_PTR address = static_cast<UINT_PTR>(0x7FEDCBA987654321ull);
    label->SetTag(address);
    EXPECT_EQ(label->GetTag(), address);
    label->SetUserData(L"12345");
    EXPECT_EQ(label->GetUserData(), L"12345");
    label->SetToolTip(L"tip");
    EXPECT_EQ(label->GetToolTip(), L"tip");

    // A disabled button neither clicks nor takes the focus.
    auto* button = window.Find<CButtonUI>(L"button");
    button->SetEnabled(false);
    window.log.clear();
    // The driver's click goes through, but no click is reported and the focus does not move to the
    // button.
    ASSERT_TRUE(drv::Click(button));
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "click:button"), 0);
    EXPECT_NE(window.Manager().GetFocus(), button);
}

TEST(UikitControlsTest, GifFramesFollowTheirDelaysOnTheManualClock) {
    // Time advances only as the driver moves the manual clock, so the elapsed times below are
    // exact.
    win32::UseManualClockForTesting(1000);
    ControlsWindow window;
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* gif = window.Find<CGifAnimUI>(L"gif");
    EXPECT_FALSE(gif->IsPlaying());  // autoplay="false"
    ASSERT_TRUE(gif->InitGifImage());
    EXPECT_EQ(gif->GetFrameCount(), 2);
    gif->SetParentHwnd(nullptr);
    gif->PlayGif();
    EXPECT_TRUE(gif->IsPlaying());

    // Frame 0 shows for 100 ms, frame 1 for 300 ms.
    const ULONGLONG start = GetTickCount64();
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return gif->GetCurrentFrame() == 1; }, 1000));
    // Frame 0's 100 ms delay elapses before frame 1 appears.
    EXPECT_EQ(GetTickCount64() - start, 100u);
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return gif->GetCurrentFrame() == 0; }, 1000));
    // 100 ms plus frame 1's 300 ms gives 400 ms before the animation wraps back to frame 0.
    EXPECT_EQ(GetTickCount64() - start, 400u);
    gif->StopGif();
    EXPECT_FALSE(gif->IsPlaying());
    // After StopGif the frame stays at 0 through 500 ms of clock time, so the wait reports false.
    EXPECT_FALSE(drv::PumpAdvancingClockUntil([&] { return gif->GetCurrentFrame() == 1; }, 500));
}

}  // namespace
}  // namespace uikit_test
