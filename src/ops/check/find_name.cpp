#include "ops/check/find_name.h"

#include <memory>
#include <unordered_set>

#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "model/dtree_layout.h"
#include "ops/listing/load_sides.h"

Hide_FN Diff_Only_Hide(const Compare_RULE& rule)
{
    auto layout = std::make_shared<DTree_LAYOUT>();
    layout->Set_Diff_Only(true, rule);
    return [layout](const DualTreeBASE_ITEM* e) { return layout->Is_Hidden(e); };
}

Find_Name_THREAD::Find_Name_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const Name_MATCHER& matcher,
                                   std::vector<Name_STEP> start, Hide_FN hide)
    : MyThread_BASE(k_Job_Find, frame),
      m_pHolder(holder),
      m_Matcher(matcher),
      m_Start(std::move(start)),
      m_Hide(std::move(hide))
{
}

int Find_Name_THREAD::Entry()
{
    m_pRoot = m_pHolder->Root();
    Tree_MUTEX& mutex = m_pRoot->m_Tree_Lock;
    Tree_WALK walk(m_pRoot, m_Hide);
    const DualTreeBASE_ITEM* start = nullptr;
    {
        Tree_READ_LOCK lock(mutex);
        start = Entry_At(m_pRoot, m_Start);
        walk.Set(start);
    }
    // A folder whose listing failed stays unlisted: it is tried once.
    std::unordered_set<const DualTreeBASE_ItemNODE*> tried;
    const auto going_on = [this] { return Going_On(); };
    for (;;) {
        if (!Going_On()) {
            m_Result = k_Find_Stopped;
            break;
        }
        Find_RESULT r;
        {
            Tree_READ_LOCK lock(mutex);
            walk.Refresh();
            r = Find_Step(walk, start, m_Matcher, &tried, m_Steps_Per_Lock);
        }
        if (r.m_Kind == k_Find_Paused) continue;
        if (r.m_Kind != k_Find_List) {
            m_Result = r.m_Kind;
            if (r.m_Kind != k_Find_None) m_pFound = r.m_pEntry;
            break;
        }
        if (m_Listed >= m_Max_Folders) {
            m_Result = k_Find_Limit;
            break;
        }
        auto* folder = Ctl_Node(r.m_pEntry);
        tried.insert(folder);
        if (m_Before_Listing_Hook) m_Before_Listing_Hook(folder);
        if (Load_Folder_Sides_Job(folder, &m_pHolder->m_Sorter, mutex, going_on, this) == 2) continue;  // stopped
        ++m_Listed;
        m_Progress.Add_Items(1);
    }
    m_Progress.Set_Ended();
    Post_Event(thread_Evt_Find_Finished, m_Result);
    return 0;
}
