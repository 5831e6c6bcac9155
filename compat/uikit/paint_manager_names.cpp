// CPaintManagerUI's name and option-group tables: registering a subtree's names, forgetting a
// removed control everywhere it is remembered, and finding controls by point, name or class.
#include <algorithm>

#include "internal.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

CControlUI* FindFromPoint(CControlUI* control, LPVOID /*data*/) {
    return control;
}

CControlUI* CollectAll(CControlUI* control, LPVOID data) {
    static_cast<std::vector<CControlUI*>*>(data)->push_back(control);
    return nullptr;
}

struct ClassSearch {
    std::wstring cls;
    int index;
};

CControlUI* FindFromClass(CControlUI* control, LPVOID data) {
    auto* search = static_cast<ClassSearch*>(data);
    if (search->cls == control->GetClass() && search->index-- == 0)
        return control;
    return nullptr;
}

}  // namespace

bool CPaintManagerUI::InitControls(CControlUI* pControl, CControlUI* pParent) {
    m_ownerThread.Check();
    if (pControl == nullptr)
        return false;
    pControl->SetManager(this, pParent != nullptr ? pParent : pControl->GetParent(), true);
    std::vector<CControlUI*> subtree;
    pControl->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree) {
        std::wstring name = control->GetName();
        if (name.empty())
            continue;
        auto range = m_mNameHash.equal_range(name);
        bool known = false;
        for (auto it = range.first; it != range.second; ++it)
            known = known || it->second == control;
        if (!known)
            m_mNameHash.emplace(name, control);
    }
    NeedUpdate();
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* pControl) {
    if (pControl == nullptr)
        return;
    std::vector<CControlUI*> subtree;
    pControl->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree)
        ForgetControl(control);
}

void CPaintManagerUI::ForgetControl(CControlUI* control) {
    if (control == m_pEventClick)
        m_pEventClick = nullptr;
    if (control == m_pEventHover)
        m_pEventHover = nullptr;
    if (control == m_pToolTipControl)
        HideToolTip();
    if (control == m_pFocus)
        m_pFocus = nullptr;
    KillTimer(control);
    for (auto it = m_mNameHash.begin(); it != m_mNameHash.end();) {
        if (it->second == control)
            it = m_mNameHash.erase(it);
        else
            ++it;
    }
    for (auto it = m_mOptionGroup.begin(); it != m_mOptionGroup.end();) {
        auto& group = it->second;
        group.erase(std::remove(group.begin(), group.end(), control), group.end());
        if (group.empty())
            it = m_mOptionGroup.erase(it);
        else
            ++it;
    }
    m_aAsyncNotify.erase(
        std::remove_if(m_aAsyncNotify.begin(), m_aAsyncNotify.end(),
                       [control](const TNotifyUI& msg) { return msg.pSender == control; }),
        m_aAsyncNotify.end());
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) {
    m_ownerThread.Check();
    UpdateLayout();
    if (m_pRoot == nullptr)
        return nullptr;
    return m_pRoot->FindControl(FindFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
    m_ownerThread.Check();
    auto it = m_mNameHash.lower_bound(name);
    return it != m_mNameHash.end() && it->first == name ? it->second : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* pParent, POINT pt) {
    m_ownerThread.Check();
    UpdateLayout();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr)
        return nullptr;
    return pParent->FindControl(FindFromPoint, &pt,
                                UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* pParent,
                                                  const std::wstring& name) const {
    m_ownerThread.Check();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr)
        return nullptr;
    std::vector<CControlUI*> subtree;
    pParent->FindControl(CollectAll, &subtree, UIFIND_ALL);
    for (CControlUI* control : subtree) {
        if (control->GetName() == name)
            return control;
    }
    return nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByClass(CControlUI* pParent, LPCWSTR pstrClass,
                                                   int iIndex) {
    m_ownerThread.Check();
    if (pParent == nullptr)
        pParent = m_pRoot;
    if (pParent == nullptr || pstrClass == nullptr)
        return nullptr;
    ClassSearch search{pstrClass, iIndex};
    return pParent->FindControl(FindFromClass, &search, UIFIND_ALL);
}

bool CPaintManagerUI::AddOptionGroup(const std::wstring& name, CControlUI* pControl) {
    m_ownerThread.Check();
    std::vector<CControlUI*>& group = m_mOptionGroup[name];
    if (std::find(group.begin(), group.end(), pControl) != group.end())
        return false;
    group.push_back(pControl);
    return true;
}

const std::vector<CControlUI*>* CPaintManagerUI::GetOptionGroup(const std::wstring& name) const {
    m_ownerThread.Check();
    auto it = m_mOptionGroup.find(name);
    return it == m_mOptionGroup.end() ? nullptr : &it->second;
}

void CPaintManagerUI::RemoveOptionGroup(const std::wstring& name, CControlUI* pControl) {
    auto it = m_mOptionGroup.find(name);
    if (it == m_mOptionGroup.end())
        return;
    auto& group = it->second;
    group.erase(std::remove(group.begin(), group.end(), pControl), group.end());
    if (group.empty())
        m_mOptionGroup.erase(it);
}

}  // namespace uikit
