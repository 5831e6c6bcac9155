// The kit's skin builder: the zip resource, archive names, unknown tags, includes and attributes.
#include <gtest/gtest.h>

#include "compat/uikit/testing/uikit_test_support.h"

namespace uikit_test {
namespace {

// A control that records the attributes it receives, in order.
class RecordingControl : public CControlUI {
public:
    explicit RecordingControl(std::vector<std::string>* log) : m_log(log) {}
    void SetAttribute(LPCWSTR name, LPCWSTR value) override {
        m_log->push_back(Narrow(name) + "=" + Narrow(value));
        CControlUI::SetAttribute(name, value);
    }

private:
    std::vector<std::string>* m_log;
};

// The callback of the sign-in skin: custom tags as a window's callback creates them.
struct LoginCallbacks {
    std::vector<std::string> tags;
    CControlUI* Create(LPCWSTR tag) {
        tags.push_back(Narrow(tag));
        const std::wstring name = tag;
        if (EqualsNoCase(name, L"LoginQRCodeUI"))
            return new CContainerUI();
        if (name == L"oxlaheaderui")  // this callback compares this one exactly
            return new CControlUI();
        return nullptr;
    }
};

class SafeEdit : public CEditUI {
public:
    LPCWSTR GetClass() const override { return L"OxlaSafeEditUI"; }
};

TEST(UikitBuilderTest, SkinFromTheZipResourceBuildsAWindow) {
    LoginCallbacks callbacks;
    CDialogBuilder::RegisterControl(L"OxlaSafeEdit", [] { return new SafeEdit(); });
    TestWindow window;
    window.create = [&](LPCWSTR tag) { return callbacks.Create(tag); };
    ASSERT_NE(window.CreatePopup(), nullptr);

    RECT rc;
    GetWindowRect(window.GetHWND(), &rc);
    EXPECT_EQ(rc.right - rc.left, 350);  // "size" of the skin
    EXPECT_EQ(rc.bottom - rc.top, 410);
    EXPECT_EQ(window.Manager().GetMinInfo().cx, 350);
    EXPECT_EQ(window.Manager().GetCaptionRect().bottom, 30);

    auto* users = window.Find<CButtonUI>(L"btn_users");
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->GetNormalImage(), L"file='Login_edit_nor.png' corner='36,2,30,2'");
    EXPECT_EQ(users->GetTextColor(), 0xFF112233u);  // from the Default list
    auto* close = window.Find<CButtonUI>(L"btnclose");
    EXPECT_EQ(close->GetTextColor(), 0xFFFF0000u);  // own attribute after the Default list
    EXPECT_EQ(window.Find<CEditUI>(L"edit_user")->GetTipValue(), L"输入手机号或邮箱");
    EXPECT_EQ(window.Find<CEditUI>(L"edit_user")->GetMaxChar(), 20u);
    EXPECT_EQ(window.Find(L"btn_login")->GetUserData(), L"login");
    EXPECT_FALSE(window.Find(L"lab_tip_err_msg")->IsVisible());
    EXPECT_TRUE(window.Find<COptionUI>(L"opt_account")->IsSelected());
    EXPECT_EQ(window.Find<CTabLayoutUI>(L"tab_login_mode")->GetCurSel(), 1);
    EXPECT_EQ(window.Manager().GetDefaultFontInfo().sFontName, L"Arial");

    // Custom tags reached the callback as written; the registered tag did not.
    EXPECT_EQ(callbacks.tags, (std::vector<std::string>{"LoginQRCodeUI", "oxlaheaderui"}));
    auto* safe = window.Find<CEditUI>(L"edit_pwd");
    ASSERT_NE(safe, nullptr);
    EXPECT_STREQ(safe->GetClass(), L"OxlaSafeEditUI");
    EXPECT_TRUE(safe->IsPasswordMode());
    EXPECT_EQ(safe->GetToolTip(), L"输入密码");
}

TEST(UikitBuilderTest, ArchiveNamesIgnoreCaseAndSeparatorsAndABadArchiveIsRefused) {
    TestWindow window;  // opens the program's skin archive
    ASSERT_NE(window.CreatePopup(), nullptr);
    ASSERT_TRUE(CPaintManagerUI::IsResourceZipOpen());
    CDialogBuilder builder;
    CControlUI* row = builder.Create(L".\\USERS_Item.XML");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->GetClass(), L"ListContainerElementUI");
    delete row;
    const char garbage[] = "PK but not a zip archive at all";
    EXPECT_FALSE(CPaintManagerUI::SetResourceZip(garbage, sizeof(garbage)));
    EXPECT_FALSE(CPaintManagerUI::SetResourceZip(nullptr, 10));
    CDialogBuilder again;  // the earlier archive is still the skin
    CControlUI* menu = again.Create(L"menu.xml");
    ASSERT_NE(menu, nullptr);
    EXPECT_STREQ(menu->GetClass(), L"MenuUI");
    delete menu;
    TImageInfo* image = CRenderEngine::LoadImage(L"Red.PNG");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nX, 4);
    CRenderEngine::FreeImage(image);
}

TEST(UikitBuilderTest, UnknownTagsAreSkippedWithTheirChildren) {
    std::vector<std::string> tags;
    struct Callback : IDialogBuilderCallback {
        std::vector<std::string>* tags;
        CControlUI* CreateControl(LPCWSTR tag) override {
            tags->push_back(Narrow(tag));
            return nullptr;
        }
    } callback;
    callback.tags = &tags;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(
        L"<VerticalLayout><Mystery><Label name=\"inner\"/></Mystery>"
        L"<label name=\"after\"/></VerticalLayout>",
        nullptr, &callback);
    ASSERT_NE(root, nullptr);
    auto* layout = static_cast<CContainerUI*>(root);
    ASSERT_EQ(layout->GetCount(), 1);  // the kit's tags compare without case: "label" is known
    EXPECT_EQ(layout->GetItemAt(0)->GetName(), L"after");
    EXPECT_EQ(tags, (std::vector<std::string>{"Mystery"}));
    delete root;
}

TEST(UikitBuilderTest, IncludeBuildsItsSourceCountTimesAndASelfIncludeStops) {
    TestWindow window;  // opens the skin archive the includes are read from
    window.skin = L"users.xml";
    ASSERT_NE(window.CreatePopup(), nullptr);

    CDialogBuilder builder;
    CControlUI* root = builder.Create(
        L"<VerticalLayout><Include source=\"users_item.xml\" count=\"3\"/>"
        L"<Include source=\"no_such_item.xml\"/><Label name=\"after\"/></VerticalLayout>");
    ASSERT_NE(root, nullptr);
    auto* layout = static_cast<CContainerUI*>(root);
    ASSERT_EQ(layout->GetCount(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(layout->GetItemAt(i)->GetName(), L"list_item_user") << i;
    EXPECT_EQ(layout->GetItemAt(3)->GetName(), L"after");
    delete root;

    // Without a parent only the first root control is returned; included ones after it are
    // dropped rather than lost (the leak check of the test build sees the difference).
    CDialogBuilder single;
    root = single.Create(L"<Include source=\"users_item.xml\" count=\"2\"/>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), L"list_item_user");
    delete root;
    CDialogBuilder afterRoot;
    root = afterRoot.Create(
        L"<Window><Label name=\"first\"/><Include source=\"users_item.xml\"/></Window>");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetName(), L"first");
    delete root;

    // A skin that includes itself nests a bounded number of times instead of recursing until
    // the stack runs out.
    CDialogBuilder nested;
    root = nested.Create(L"self_include.xml");
    ASSERT_NE(root, nullptr);
    int depth = 0;
    for (CControlUI* level = root; level != nullptr;
         level = static_cast<CContainerUI*>(level)->GetItemAt(0)) {
        EXPECT_EQ(level->GetName(), L"nest");
        ++depth;
    }
    EXPECT_GT(depth, 1);
    EXPECT_LE(depth, 17);
    delete root;
}

TEST(UikitBuilderTest, AttributesApplyInDocumentOrderAfterTheDefaultList) {
    std::vector<std::string> log;
    struct Callback : IDialogBuilderCallback {
        std::vector<std::string>* log;
        CControlUI* CreateControl(LPCWSTR) override { return new RecordingControl(log); }
    } callback;
    callback.log = &log;
    CPaintManagerUI manager;
    CDialogBuilder builder;
    CControlUI* root = builder.Create(
        L"<Window><Default name=\"Probe\" value=\"text=&quot;default&quot; width=&quot;5&quot;\"/>"
        L"<Probe width=\"10\" name=\"p\" text=\"own\" height=\"3\" zeta=\"z\" alpha=\"a\"/>"
        L"</Window>",
        nullptr, &callback, &manager);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"text=default", "width=5", "width=10", "name=p",
                                             "text=own", "height=3", "zeta=z", "alpha=a"}));
    EXPECT_EQ(root->GetFixedWidth(), 10);
    EXPECT_EQ(root->GetText(), L"own");
    EXPECT_EQ(root->GetCustomAttribute(L"zeta"), L"z");
    EXPECT_EQ(root->GetManager(), nullptr);  // the manager was only lent
    delete root;
}

TEST(UikitBuilderTest, AKeptBuilderBuildsTheItemSkinAgain) {
    // The first row from the file, the next ones from the markup the builder kept.
    TestWindow window;
    window.skin = L"users.xml";
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* list = window.Find<CListUI>(L"list_user");
    ASSERT_NE(list, nullptr);
    CDialogBuilder builder;
    EXPECT_FALSE(builder.GetMarkup()->IsValid());
    for (int i = 0; i < 3; ++i) {
        CControlUI* row =
            builder.GetMarkup()->IsValid()
                ? builder.Create(nullptr, &window.Manager())
                : builder.Create(L"users_item.xml", nullptr, nullptr, &window.Manager());
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(list->Add(row));
        static_cast<CContainerUI*>(row)->GetItemAt(0)->SetText(L"user" + std::to_wstring(i));
    }
    ASSERT_EQ(list->GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* row = static_cast<CListContainerElementUI*>(list->GetItemAt(i));
        EXPECT_EQ(row->GetIndex(), i);
        EXPECT_EQ(window.Manager().FindSubControlByName(row, L"user_name")->GetText(),
                  L"user" + std::to_wstring(i));
    }
    // Names register first come first served: the window finds the first row's label.
    EXPECT_EQ(window.Manager().FindControl(L"user_name")->GetText(), L"user0");
}

TEST(UikitBuilderTest, MissingOrIllFormedSkinsGiveNull) {
    CDialogBuilder builder;
    EXPECT_EQ(builder.Create(L"no_such_skin.xml"), nullptr);
    EXPECT_EQ(builder.Create(L"<Window><VerticalLayout></Window>"), nullptr);
    EXPECT_FALSE(builder.GetMarkup()->IsValid());
    EXPECT_EQ(builder.Create(), nullptr);
    EXPECT_EQ(builder.Create(L""), nullptr);
}

TEST(UikitBuilderTest, AWindowWhoseSkinDoesNotBuildIsRefused) {
    bool finalMessage = false;
    TestWindow window;
    window.skin = L"missing.xml";
    window.finalMessage = &finalMessage;
    EXPECT_EQ(window.CreatePopup(), nullptr);
    EXPECT_TRUE(finalMessage);
    EXPECT_EQ(window.GetHWND(), nullptr);
}

TEST(UikitBuilderTest, BuildingIntoALiveParentRegistersTheNewNames) {
    TestWindow window;
    window.skin = L"users.xml";
    ASSERT_NE(window.CreatePopup(), nullptr);
    auto* list = window.Find<CListUI>(L"list_user");
    CDialogBuilder builder;
    CControlUI* row = builder.Create(L"users_item.xml", nullptr, nullptr, &window.Manager(), list);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetParent(), list);
    EXPECT_EQ(window.Manager().FindControl(L"user_del"),
              window.Manager().FindSubControlByName(row, L"user_del"));
    EXPECT_EQ(row->GetManager(), &window.Manager());
}

// A container that takes no children once it is in a window.
class RefusingContainer : public CContainerUI {
public:
    bool Add(CControlUI*) override { return false; }
};

TEST(UikitBuilderTest, AControlDroppedOrDeletedLeavesEveryGroupAndNameTable) {
    // Scenario: an option whose live parent refuses it is deleted after its attributes were
    // applied with the manager lent; it used to stay in its group, and building the same
    // markup again selected the freed option (heap-use-after-free under ASan).
    CPaintManagerUI manager;
    auto* parent = new RefusingContainer();
    ASSERT_TRUE(manager.AttachDialog(parent));
    const wchar_t* markup = L"<Option name=\"dropped\" group=\"g\"/>";
    for (int round = 0; round < 2; ++round) {
        CDialogBuilder builder;
        EXPECT_EQ(builder.Create(markup, nullptr, nullptr, &manager, parent), nullptr);
        EXPECT_EQ(manager.GetOptionGroup(L"g"), nullptr) << "round " << round;
    }
    auto* kept = new COptionUI();
    ASSERT_TRUE(static_cast<CContainerUI*>(parent)->CContainerUI::Add(kept));
    kept->SetGroup(L"g");
    kept->Selected(true, false);  // walks the group: nothing freed may be in it
    ASSERT_NE(manager.GetOptionGroup(L"g"), nullptr);
    EXPECT_EQ(*manager.GetOptionGroup(L"g"), std::vector<CControlUI*>{kept});

    // Deleted while in a window, and moved out of one: gone from names and groups alike.
    auto* named = new COptionUI();
    named->SetName(L"named");
    named->SetGroup(L"h");
    ASSERT_TRUE(parent->CContainerUI::Add(named));
    ASSERT_EQ(manager.FindControl(L"named"), named);
    ASSERT_NE(manager.GetOptionGroup(L"h"), nullptr);
    ASSERT_TRUE(parent->Remove(named, true));
    EXPECT_EQ(manager.FindControl(L"named"), nullptr);
    EXPECT_EQ(manager.GetOptionGroup(L"h"), nullptr);
    named->SetManager(&manager, nullptr, false);
    named->SetGroup(L"h");  // joins while lent, then the lend ends
    named->SetManager(nullptr, nullptr, false);
    EXPECT_EQ(manager.GetOptionGroup(L"h"), nullptr);
    delete named;
    EXPECT_EQ(manager.GetOptionGroup(L"h"), nullptr);
}

}  // namespace
}  // namespace uikit_test
