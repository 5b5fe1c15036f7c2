#include "ops/listing/folder_pair_add.h"

#include "model/dtree_item.h"
#include "util/fs_names.h"

namespace {

// The folder entry carrying exactly name on side.
DualTreeBASE_ITEM* Exact(DualTreeBASE_ItemNODE* node, int side, const wxString& name)
{
    DualTreeBASE_ITEM* e = node->Find_Child_OneSide(true, side, name);
    return e && e->m_Name[side] == name ? e : nullptr;
}

void Reread(DualTreeBASE_ITEM* e, int side, const Stat_Dir_SCOPE* scope)
{
    e->m_pBody->Update_Side(e, side, 1, scope);
}

// Gives e (a child of node, or one about to be) the side `side` under name.
void Attach(DualTreeBASE_ItemNODE* node, DualTreeBASE_ITEM* e, int side, const wxString& name,
            const Stat_Dir_SCOPE* scope)
{
    e->m_Name[side] = name;
    e->Names_Changed();
    e->m_pParent[side] = node;
    e->m_pBody->Update_Side(e, side, 1, scope);
    if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;  // the side has a name now, read or not
}

}  // namespace

DualTreeBASE_ITEM* Add_Folder_Pair(DualTreeBASE_ItemNODE* node, const wxString& name0, const wxString& name1,
                                   bool* failed, const Stat_Dir_SCOPE* scope)
{
    *failed = false;
    if (!node->m_pBody) {
        *failed = true;
        return nullptr;
    }
    DualTreeBASE_ITEM* e0 = Exact(node, 0, name0);
    DualTreeBASE_ITEM* e1 = Exact(node, 1, name1);
    if (e0 && e0 == e1) {
        Reread(e0, 0, scope);
        Reread(e0, 1, scope);
        return e0;
    }
    if (e0 && !e1 && e0->m_Exist[1] == 0) {
        Reread(e0, 0, scope);
        Attach(node, e0, 1, name1, scope);
        node->Invalidate_Index();  // the entry carries a name on the other side now
        return e0;
    }
    if (!e0 && e1 && e1->m_Exist[0] == 0) {
        Reread(e1, 1, scope);
        Attach(node, e1, 0, name0, scope);
        node->Invalidate_Index();
        return e1;
    }
    if (e0 || e1) return nullptr;
    const std::string bytes = To_FS(name0);
    DualTreeBASE_ITEM* e = node->m_pBody->Create_Item(true, node, 0, Name_BYTES(bytes), scope);
    if (!e) {
        *failed = true;
        return nullptr;
    }
    if (e->m_Exist[0] == 0) e->m_Exist[0] = -1;
    Attach(node, e, 1, name1, scope);
    node->Insert_New_Child(e, -1);
    return e;
}

DualTreeBASE_ITEM* Add_Folder_Alone(DualTreeBASE_ItemNODE* node, int side, const wxString& name, bool* failed,
                                    const Stat_Dir_SCOPE* scope)
{
    *failed = false;
    if (!node->m_pBody) {
        *failed = true;
        return nullptr;
    }
    if (DualTreeBASE_ITEM* e = Exact(node, side, name)) {
        Reread(e, side, scope);
        return e;
    }
    const std::string bytes = To_FS(name);
    DualTreeBASE_ITEM* e = node->m_pBody->Create_Item(true, node, side, Name_BYTES(bytes), scope);
    if (!e) {
        *failed = true;
        return nullptr;
    }
    if (e->m_Exist[side] == 0) e->m_Exist[side] = -1;
    node->Insert_New_Child(e, -1);
    return e;
}
