// Finding by name in the window: the find box, F3, the search of the listed tree on this
// thread, and what happens when the job that lists folders for it has finished.
#include <memory>

#include "app/top_frame.h"
#include "dialogs/find_dlg.h"
#include "model/compare_settings.h"
#include "model/name_search.h"
#include "ops/check/find_name.h"
#include "views/dualtree_ctl.h"

namespace {

wxString U(const char* utf8)
{
    return wxString::FromUTF8(utf8);
}

// What was not found, named: F3 without the box says it in the log, where the text is not
// in sight.
wxString Not_Found(const wxString& text, bool back)
{
    return wxString::Format(back ? U("「%s」はほかには見つかりません") : U("「%s」は見つかりません"), text);
}

}  // namespace

void TopFRAME::OnFind_Name(wxCommandEvent&)
{
    if (Is_Backup_Running()) return;
    if (!m_pFind_Dlg) {
        m_pFind_Dlg = new Find_DLG(this);
        m_pFind_Dlg->m_On_Find = [this](const wxString& text) { Find_Next(text); };
        // A search still listing folders ends with the box.
        m_pFind_Dlg->m_On_Close = [this] { m_Queue.Stop_Current_Thread(k_Job_Find); };
        m_pFind_Dlg->Centre(wxBOTH);
    }
    m_pFind_Dlg->Say(wxString());
    m_pFind_Dlg->Open();
}

void TopFRAME::OnFind_Next(wxCommandEvent& ev)
{
    if (Is_Backup_Running()) return;
    // Nothing searched for yet: the box asks for the text.
    if (m_Find_Text.empty()) {
        OnFind_Name(ev);
        return;
    }
    Find_Next(m_Find_Text);
}

void TopFRAME::Find_Say(const wxString& text)
{
    if (m_pFind_Dlg && m_pFind_Dlg->IsShown()) m_pFind_Dlg->Say(text);
    else if (!text.empty()) Log_Put(wxT("\r") + text + wxT("\n"));
}

int TopFRAME::Find_Next(const wxString& text)
{
    if (Is_Backup_Running()) {
        Find_Say(U("バックアップ中は検索できません"));
        return 1;
    }
    if (text.empty()) {
        Find_Say(U("名前に含まれる文字を入れてください"));
        return 1;
    }
    m_Find_Text = text;
    for (int k = 0; k < m_Queue.m_Thread_Pend; ++k) {
        MyThread_BASE* job = m_Queue.m_Thread_Queue[(m_Queue.m_Thread_Work + k) % THREAD_QUEUE_SIZE].get();
        if (!job || job->m_Thread_Kind != k_Job_Find || !job->Going_On()) continue;
        // The same search again goes on as it is; a search of another text takes its place.
        if (text == m_Find_Job_Text) return 0;
        job->m_Go_On = 0;
        ++m_Find_Superseded;
    }
    DualTree_CTL* view = m_DTreeCtrl;
    DualTreeCtl_ROOT* root = view->Root();
    const Name_MATCHER matcher(text, g_Case_Sensitive != 0);
    // With differences only shown, the rows left out are not searched: the search goes where
    // the user can see (turning the toggle off searches everything).
    view->Apply_Marks();
    const Hide_FN hide = view->Diff_Only() ? Diff_Only_Hide(Holder().m_Pair.Rule()) : Hide_FN();
    Find_RESULT r;
    std::vector<Name_STEP> start_path;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        DualTreeBASE_ITEM* start = view->Focus_Item();
        start_path = Name_Path_Of(start);
        Tree_WALK walk(root, hide);
        walk.Set(start);
        // In the order of the rows, up to the first folder not listed yet: a match in what is
        // listed further on must not hide the entries of that folder, which come first (else
        // with one match listed the search would never reach an unlisted folder). From that
        // folder on the job goes on in the same order.
        const std::unordered_set<const DualTreeBASE_ItemNODE*> none;
        r = Find_Step(walk, start, matcher, &none);
    }
    if (r.m_Kind == k_Find_Found) {
        if (view->Reveal_Item(r.m_pEntry) > 0) Start_Diff_Check();
        Find_Say(wxString());
        return 0;
    }
    if (r.m_Kind != k_Find_List) {
        Find_Say(Not_Found(text, r.m_Kind == k_Find_Back));
        return 0;
    }
    // The check would hold the search up behind it; it starts again once the search is done.
    if (m_Queue.Stop_Current_Thread(k_Job_Diff_Check) == 1) m_Find_Stopped_Check = true;
    auto job = std::make_unique<Find_Name_THREAD>(this, &Holder(), matcher, std::move(start_path), hide);
    if (m_Queue.Push_Thread_Queue(std::move(job)) != 0) return 1;
    m_Find_Job_Text = text;
    Find_Say(U("まだ開いていないフォルダを読み込んで検索しています..."));
    return 0;
}

void TopFRAME::On_Find_Finished(const wxThreadEvent&)
{
    auto* job = dynamic_cast<Find_Name_THREAD*>(m_Queue.Running_Job());
    if (!job) {
        m_Queue.Check_Thread_Queue();
        return;
    }
    job->Join();
    // A stop (the box closed, "中止する", the tree about to be replaced) leaves the focus alone.
    const bool stopped = !job->Going_On() || job->m_pRoot != m_DTreeCtrl->Root();
    const int result = stopped ? (int)Find_Name_THREAD::k_Find_Stopped : job->m_Result;
    // Stopped for a search of another text: that one speaks for itself.
    const bool quiet = stopped && m_Find_Superseded > 0;
    if (quiet) --m_Find_Superseded;
    DualTreeBASE_ITEM* found = job->m_pFound;
    const int listed = job->m_Listed;
    int opened = 0;
    if (result == k_Find_Found) opened = m_DTreeCtrl->Reveal_Item(found);
    m_Queue.Check_Thread_Queue();
    // The folders listed on the way have no marks yet; a backup that stopped the search
    // checks everything once it is done.
    bool backup_waits = false;
    for (int k = 0; k < m_Queue.m_Thread_Pend; ++k) {
        const MyThread_BASE* next = m_Queue.m_Thread_Queue[(m_Queue.m_Thread_Work + k) % THREAD_QUEUE_SIZE].get();
        backup_waits = backup_waits || (next && next->m_Thread_Kind == k_Job_Backup);
    }
    const bool check = (listed + opened > 0 || m_Find_Stopped_Check) && !backup_waits;
    m_Find_Stopped_Check = false;
    if (check && !m_Queue.Is_Closing()) Start_Diff_Check();
    if (quiet) return;
    switch (result) {
    case k_Find_Found: Find_Say(wxString()); break;
    case k_Find_Back: Find_Say(Not_Found(m_Find_Job_Text, true)); break;
    case k_Find_None: Find_Say(Not_Found(m_Find_Job_Text, false)); break;
    case Find_Name_THREAD::k_Find_Limit:
        Find_Say(wxString::Format(U("%d 個のフォルダを読み込みましたが、まだ見つかりません。"
                                    "もう一度「次を検索」で続きを探します"),
                                  listed));
        break;
    default: Find_Say(U("検索を中止しました")); break;
    }
}
