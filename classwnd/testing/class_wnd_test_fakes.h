// Test-only, internal to classwnd: recording fakes of the pages and the download queue. Each
// call is recorded as one line "Call(arguments)" in one shared journal, so that tests see the
// order across pages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "classwnd/class_wnd_pages.h"

namespace classwnd_test {

using Journal = std::vector<std::string>;

class FakeClassPage : public ClassPageCalls {
public:
    explicit FakeClassPage(Journal& journal) : m_journal(journal) {}
    void SyncCourseTypeOptions() override { Log("SyncCourseTypeOptions()"); }
    void RefreshClasses() override { Log("RefreshClasses()"); }
    void SyncClassListCache() override { Log("SyncClassListCache()"); }
    void SetCurrentClassFromUc(const std::string& id) override {
        Log("SetCurrentClassFromUc(" + id + ")");
    }
    void CheckStaging(const DownParameter& param, int kind) override {
        Log("CheckStaging(" + param.uid + "," + std::to_string(kind) + ")");
    }
    void OnDownComplateHnadle(LPARAM code, const std::string& uid) override {
        Log("OnDownComplateHnadle(" + std::to_string(code) + "," + uid + ")");
    }
    void OnClassProgressControl(int percent, const std::string& uid) override {
        Log("OnClassProgressControl(" + std::to_string(percent) + "," + uid + ")");
    }
    bool HandleResult(HttpResultMsg& result, WPARAM wParam) override {
        const DownParameter* param = result.GetPayload<DownParameter>();
        Log("HandleResult(" + result.name + "," + result.data + "," +
            std::to_string(result.intValue) + "," + std::to_string(wParam) +
            (param != nullptr ? ",param " + param->uid : "") + ")");
        return handles;
    }
    bool handles = true;

private:
    void Log(std::string line) { m_journal.push_back(std::move(line)); }
    Journal& m_journal;
};

class FakeDatePage : public DatePageCalls {
public:
    explicit FakeDatePage(Journal& journal) : m_journal(journal) {}
    void OnPostInitCurrDateHandle(const std::string& data) override {
        m_journal.push_back("OnPostInitCurrDateHandle(" + data + ")");
    }

private:
    Journal& m_journal;
};

class FakeVideoPage : public VideoPageCalls {
public:
    explicit FakeVideoPage(Journal& journal) : m_journal(journal) {}
    void InitVideoUI() override { m_journal.push_back("InitVideoUI()"); }
    const ClassInfo* ClassOfSkuMenuTag(UINT_PTR tag) const override {
        return tag == 5 ? &skuClass : nullptr;
    }
    void LoadVideosBySku(const ClassInfo& info) override {
        m_journal.push_back("LoadVideosBySku(" + std::to_string(info.skuId) + ")");
    }
    void OnPostLoadMoreVideoClassHandle(const std::string& data) override {
        m_journal.push_back("OnPostLoadMoreVideoClassHandle(" + data + ")");
    }
    void OnPostInitVideoUIHandle(const std::string& data) override {
        m_journal.push_back("OnPostInitVideoUIHandle(" + data + ")");
    }
    void OnPostLoadVideosHandle(const std::string& data, int intValue,
                                const std::string& attached) override {
        m_journal.push_back("OnPostLoadVideosHandle(" + data + "," + std::to_string(intValue) +
                            "," + attached + ")");
    }
    ClassInfo skuClass;  // the class behind menu tag 5

private:
    Journal& m_journal;
};

class FakeNotesPage : public NotesPageCalls {
public:
    explicit FakeNotesPage(Journal& journal) : m_journal(journal) {}
    void OnPageShow() override { m_journal.push_back("OnPageShow()"); }
    void LoadNoReadNotesCount() override { m_journal.push_back("LoadNoReadNotesCount()"); }
    void SelectClassMsgOption() override { m_journal.push_back("SelectClassMsgOption()"); }
    void LoadClassMsgList(int page) override {
        m_journal.push_back("LoadClassMsgList(" + std::to_string(page) + ")");
    }
    void OnLoadNoReadNotesCountHandle(const std::string& data) override {
        m_journal.push_back("OnLoadNoReadNotesCountHandle(" + data + ")");
    }
    void OnLoadClassMsgListHandle(const std::string& data) override {
        m_journal.push_back("OnLoadClassMsgListHandle(" + data + ")");
    }
    void OnLoadSystemMsgListHandle(const std::string& data) override {
        m_journal.push_back("OnLoadSystemMsgListHandle(" + data + ")");
    }
    void OnSetMsgReadSignHandle(const std::string& data) override {
        m_journal.push_back("OnSetMsgReadSignHandle(" + data + ")");
    }

private:
    Journal& m_journal;
};

class FakeDownPage : public DownPageCalls {
public:
    explicit FakeDownPage(Journal& journal) : m_journal(journal) {}
    void SelectDownloadingOption() override { m_journal.push_back("SelectDownloadingOption()"); }
    void OnDownStartedHandle(const DownloadRecord& record) override {
        m_journal.push_back("OnDownStartedHandle(" + record.uid + ")");
    }
    void OnDownCheckingHandle(int percent, const std::string& uid) override {
        m_journal.push_back("OnDownCheckingHandle(" + std::to_string(percent) + "," + uid + ")");
    }
    void OnDownProgressHandle(int percent, const std::string& uid) override {
        m_journal.push_back("OnDownProgressHandle(" + std::to_string(percent) + "," + uid + ")");
    }
    void OnDownEndHandle(const std::string& uid) override {
        m_journal.push_back("OnDownEndHandle(" + uid + ")");
        if (onEnd) onEnd(uid);
    }

    std::function<void(const std::string& uid)> onEnd;  // what the page looks at then

private:
    Journal& m_journal;
};

class FakeDownQueue : public DownQueueCalls {
public:
    explicit FakeDownQueue(Journal& journal) : m_journal(journal) {}
    void OnDownTaskEnd(const std::string& uid) override {
        m_journal.push_back("OnDownTaskEnd(" + uid + ")");
    }
    void DeleteDownloadingTask(const std::string& uid) override {
        m_journal.push_back("DeleteDownloadingTask(" + uid + ")");
    }

private:
    Journal& m_journal;
};

}  // namespace classwnd_test
