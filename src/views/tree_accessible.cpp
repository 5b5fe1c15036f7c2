#include "views/tree_accessible.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>
#include <string>
#include <unordered_map>
#include <vector>
#include <wx/toplevel.h>

#include "model/dtree_item.h"
#include "views/dualtree_ctl.h"

namespace {

enum { k_Col_Name, k_Col_Kind, k_Col_Src, k_Col_Dst, k_Col_Mark, k_Col_Check, k_Col_Select, k_Col_Count };
const char* const k_Col_Title[k_Col_Count] = {"名前", "種類", "コピー元", "コピー先", "比較", "バックアップ", "選択"};

GQuark Acc_Quark()
{
    static const GQuark q = g_quark_from_static_string("qlmr-tree-accessible");
    return q;
}

// The row states that the view's keys and clicks change; a screen reader watching the focus
// row is told of each change.
const AtkStateType k_Synced_States[] = {ATK_STATE_CHECKED, ATK_STATE_SELECTED, ATK_STATE_EXPANDED};

}  // namespace

// ---- GObject types: the tree table (in place of GTK's own for the view's GTK class), its rows
// and their cells. The rows and cells point up weakly, so a screen reader may keep them after
// the view is gone; they then answer as defunct.

struct Tree_ACC;

struct QlmrTreeAcc {
    GtkContainerAccessible parent;
};
struct QlmrTreeAccClass {
    GtkContainerAccessibleClass parent_class;
};

struct QlmrTreeRow {
    AtkObject parent;
    AtkObject* table;                // weak
    const DualTreeBASE_ITEM* item;   // null once its entry is gone
    gchar* ident;                    // the entry's name and kind when the row was made
    AtkObject* cells[k_Col_Count];   // made when asked for
    gchar* name;                     // what get_name handed out last
    gchar* description;
    guint synced;                    // k_Synced_States bits as last announced
};
struct QlmrTreeRowClass {
    AtkObjectClass parent_class;
};

struct QlmrTreeCell {
    AtkObject parent;
    AtkObject* row;  // weak
    int column;
    gchar* name;
};
struct QlmrTreeCellClass {
    AtkObjectClass parent_class;
};

static void qlmr_tree_row_component_init(AtkComponentIface* iface);

G_DEFINE_TYPE(QlmrTreeAcc, qlmr_tree_acc, GTK_TYPE_CONTAINER_ACCESSIBLE)
G_DEFINE_TYPE_WITH_CODE(QlmrTreeRow, qlmr_tree_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, qlmr_tree_row_component_init))
G_DEFINE_TYPE(QlmrTreeCell, qlmr_tree_cell, ATK_TYPE_OBJECT)

#define QLMR_TREE_ROW(o) (reinterpret_cast<QlmrTreeRow*>(o))
#define QLMR_TREE_CELL(o) (reinterpret_cast<QlmrTreeCell*>(o))

// ---- what the table knows of the view: the open rows in display order, found again whenever
// the tree was written to, and the row objects made so far, one per entry.

struct Tree_ACC {
    DualTree_CTL* m_pView = nullptr;  // null once the view is gone
    std::vector<DTree_DrawInf> m_Rows;
    std::unordered_map<const DualTreeBASE_ITEM*, int> m_Index;
    std::unordered_map<const DualTreeBASE_ITEM*, QlmrTreeRow*> m_Made;  // holds a reference
    Tree_MUTEX::STAMP m_Stamp;
    bool m_Dirty = true;
    QlmrTreeRow* m_pFocused = nullptr;  // one of m_Made

    ~Tree_ACC() { Drop_Rows(false); }

    // The caller holds the tree's lock. Rows whose entries left the open part turn defunct.
    void Refresh();
    // Every row object is let go (the view is gone, or its tree).
    void Drop_Rows(bool announce);
    QlmrTreeRow* Row_Object(AtkObject* table, const DualTreeBASE_ITEM* e);
    const DTree_DrawInf* Row_Of(const DualTreeBASE_ITEM* e) const
    {
        auto it = m_Index.find(e);
        return it == m_Index.end() ? nullptr : &m_Rows[it->second];
    }
};

namespace {

Tree_ACC* Acc_Of_Widget(GtkWidget* w)
{
    return w ? static_cast<Tree_ACC*>(g_object_get_qdata(G_OBJECT(w), Acc_Quark())) : nullptr;
}

// The table's view data, or null when the object is not the tree's (another control of the
// same GTK class) or the view is gone.
Tree_ACC* Acc_Of_Table(AtkObject* obj)
{
    if (!obj || !GTK_IS_ACCESSIBLE(obj)) return nullptr;
    Tree_ACC* acc = Acc_Of_Widget(gtk_accessible_get_widget(GTK_ACCESSIBLE(obj)));
    return acc && acc->m_pView ? acc : nullptr;
}

Tree_ACC* Acc_Of_Row(QlmrTreeRow* row)
{
    return row && row->item ? Acc_Of_Table(row->table) : nullptr;
}

void Drop_Weak(AtkObject** where)
{
    if (*where) g_object_remove_weak_pointer(G_OBJECT(*where), reinterpret_cast<gpointer*>(where));
    *where = nullptr;
}

// Hands out a text that stays valid until the next call for the same slot.
const gchar* Keep_Text(gchar** slot, const wxString& text)
{
    g_free(*slot);
    *slot = g_strdup(text.utf8_str().data());
    return *slot;
}

wxString Row_Name(const DualTreeBASE_ITEM* e)
{
    const wxString src = e->m_Name[0], dst = e->m_Name[1];
    switch (DTree_LAYOUT::Name_Mode(e)) {
    case 2: return dst;
    case 3: return src + " / " + dst;
    default: return src.empty() ? dst : src;
    }
}

wxString Side_Text(int exist)
{
    return wxString::FromUTF8(exist == 1 ? "あり" : exist == -1 ? "読めません" : "なし");
}

wxString Cell_Text(DualTree_CTL* view, DualTreeBASE_ITEM* e, int column)
{
    DualTreeCtl_ITEM* c = e->m_pCtl;
    switch (column) {
    case k_Col_Name: return Row_Name(e);
    case k_Col_Kind: return wxString::FromUTF8(e->isNode() ? "フォルダ" : "ファイル");
    case k_Col_Src: return Side_Text(e->m_Exist[0]);
    case k_Col_Dst: return Side_Text(e->m_Exist[1]);
    case k_Col_Mark:
        if (const DualTreeCtl_NODE* n = Ctl_Node(e)) {
            if (n->Flag_Diff < 0) return wxString();
            return wxString::FromUTF8(n->Flag_Diff > 0 ? "差異あり" : "差異なし");
        }
        if (!c) return wxString();
        switch (c->Compare_Sides(view->m_Holder.m_Pair.Rule())) {
        case 0: return wxString::FromUTF8("同じ");
        case 1: return wxString::FromUTF8("同じ (時刻の差は許容範囲)");
        case 2: return wxString::FromUTF8("サイズが違う");
        case 10: return wxString::FromUTF8("コピー先が新しい");
        case 11: return wxString::FromUTF8("コピー元が新しい");
        default: return wxString();
        }
    case k_Col_Check:
        // As drawn: only entries with a source side have the box.
        if (!c || e->m_Exist[0] == 0) return wxString();
        if (!(c->i_State & st_BACKUP_OPT)) return wxString::FromUTF8("オフ");
        return wxString::FromUTF8(c->Is_Backup_Effective() ? "オン" : "オン (上のフォルダがオフ)");
    case k_Col_Select: return c && (c->i_State & st_SELECTED) ? wxString::FromUTF8("選択") : wxString();
    default: return wxString();
    }
}

// Everything but the name in one line, for readers that speak a row's description.
wxString Row_Description(DualTree_CTL* view, DualTreeBASE_ITEM* e)
{
    wxString out;
    for (int col = k_Col_Kind; col < k_Col_Count; ++col) {
        const wxString v = Cell_Text(view, e, col);
        if (v.empty()) continue;
        if (!out.empty()) out += wxString::FromUTF8("、");
        if (col == k_Col_Src || col == k_Col_Dst || col == k_Col_Check)
            out += wxString::FromUTF8(k_Col_Title[col]) + wxString::FromUTF8(": ");
        out += v;
    }
    return out;
}

guint Synced_Bits(const DualTreeBASE_ITEM* e)
{
    const DualTreeCtl_ITEM* c = e->m_pCtl;
    if (!c) return 0;
    guint bits = 0;
    if (e->m_Exist[0] != 0 && (c->i_State & st_BACKUP_OPT)) bits |= 1;
    if (c->i_State & st_SELECTED) bits |= 2;
    if (e->isNode() && c->Get_Open_State() == 3) bits |= 4;
    return bits;
}

std::string Row_Ident(const DualTreeBASE_ITEM* e)
{
    return (e->isNode() ? "d:" : "f:") + Row_Name(e).utf8_string();
}

bool Is_Focus_Row(DualTree_CTL* view, const DualTreeBASE_ITEM* e)
{
    return view->Focus_Item() == e;
}

}  // namespace

void Tree_ACC::Refresh()
{
    DualTreeCtl_ROOT* root = m_pView->Root();
    const Tree_MUTEX::STAMP now = root->m_Tree_Lock.Stamp();
    // A writer on this thread may be half way through a change: look, but keep nothing.
    const bool writing = root->m_Tree_Lock.Writer_Holds();
    if (!m_Dirty && !writing && now == m_Stamp) return;
    // Rows of another tree are gone, even where a new entry took an old one's place.
    if (now.m_Serial != m_Stamp.m_Serial) {
        m_Stamp = now;
        Drop_Rows(true);
    }
    m_Rows.clear();
    m_Index.clear();
    m_pView->m_Layout.Visit_Rows(root, [this](const DTree_DrawInf& r) {
        m_Index.emplace(r.m_pItem, (int)m_Rows.size());
        m_Rows.push_back(r);
        return true;
    });
    m_Stamp = now;
    m_Dirty = writing;
    std::vector<QlmrTreeRow*> gone;
    for (auto it = m_Made.begin(); it != m_Made.end();) {
        // An entry destroyed and another made at its address is another row.
        if (m_Index.count(it->first) && Row_Ident(it->first) == it->second->ident) {
            ++it;
            continue;
        }
        gone.push_back(it->second);
        it = m_Made.erase(it);
    }
    for (QlmrTreeRow* row : gone) {
        if (row == m_pFocused) m_pFocused = nullptr;
        row->item = nullptr;
        atk_object_notify_state_change(ATK_OBJECT(row), ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(row);
    }
}

void Tree_ACC::Drop_Rows(bool announce)
{
    std::unordered_map<const DualTreeBASE_ITEM*, QlmrTreeRow*> made;
    made.swap(m_Made);
    m_pFocused = nullptr;
    m_Rows.clear();
    m_Index.clear();
    m_Dirty = true;
    for (auto& it : made) {
        it.second->item = nullptr;
        if (announce) atk_object_notify_state_change(ATK_OBJECT(it.second), ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(it.second);
    }
}

QlmrTreeRow* Tree_ACC::Row_Object(AtkObject* table, const DualTreeBASE_ITEM* e)
{
    auto it = m_Made.find(e);
    if (it != m_Made.end()) return it->second;
    QlmrTreeRow* row = static_cast<QlmrTreeRow*>(g_object_new(qlmr_tree_row_get_type(), nullptr));
    row->table = table;
    g_object_add_weak_pointer(G_OBJECT(table), reinterpret_cast<gpointer*>(&row->table));
    row->item = e;
    row->ident = g_strdup(Row_Ident(e).c_str());
    row->synced = Synced_Bits(e);
    m_Made.emplace(e, row);
    return row;
}

// ---- the tree table

static gint qlmr_tree_acc_get_n_children(AtkObject* obj)
{
    Tree_ACC* acc = Acc_Of_Table(obj);
    if (!acc) return ATK_OBJECT_CLASS(qlmr_tree_acc_parent_class)->get_n_children(obj);
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    return (gint)acc->m_Rows.size();
}

static AtkObject* qlmr_tree_acc_ref_child(AtkObject* obj, gint i)
{
    Tree_ACC* acc = Acc_Of_Table(obj);
    if (!acc) return ATK_OBJECT_CLASS(qlmr_tree_acc_parent_class)->ref_child(obj, i);
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    if (i < 0 || i >= (gint)acc->m_Rows.size()) return nullptr;
    return ATK_OBJECT(g_object_ref(acc->Row_Object(obj, acc->m_Rows[i].m_pItem)));
}

static AtkRole qlmr_tree_acc_get_role(AtkObject* obj)
{
    if (!Acc_Of_Table(obj)) return ATK_OBJECT_CLASS(qlmr_tree_acc_parent_class)->get_role(obj);
    return ATK_ROLE_TREE_TABLE;
}

static AtkStateSet* qlmr_tree_acc_ref_state_set(AtkObject* obj)
{
    AtkStateSet* set = ATK_OBJECT_CLASS(qlmr_tree_acc_parent_class)->ref_state_set(obj);
    // Its rows come and go with every folder opened: readers ask for them instead of keeping them.
    if (Acc_Of_Table(obj)) atk_state_set_add_state(set, ATK_STATE_MANAGES_DESCENDANTS);
    return set;
}

static void qlmr_tree_acc_class_init(QlmrTreeAccClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = qlmr_tree_acc_get_n_children;
    atk->ref_child = qlmr_tree_acc_ref_child;
    atk->get_role = qlmr_tree_acc_get_role;
    atk->ref_state_set = qlmr_tree_acc_ref_state_set;
}

static void qlmr_tree_acc_init(QlmrTreeAcc*) {}

// ---- rows

static const gchar* qlmr_tree_row_get_name(AtkObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return row->name;
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    if (!row->item) return row->name;
    return Keep_Text(&row->name, Row_Name(row->item));
}

static const gchar* qlmr_tree_row_get_description(AtkObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return row->description;
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    if (!row->item) return row->description;
    return Keep_Text(&row->description,
                     Row_Description(acc->m_pView, const_cast<DualTreeBASE_ITEM*>(row->item)));
}

static AtkObject* qlmr_tree_row_get_parent(AtkObject* obj)
{
    return QLMR_TREE_ROW(obj)->table;
}

static gint qlmr_tree_row_get_index_in_parent(AtkObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return -1;
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    auto it = row->item ? acc->m_Index.find(row->item) : acc->m_Index.end();
    return it == acc->m_Index.end() ? -1 : it->second;
}

static gint qlmr_tree_row_get_n_children(AtkObject*)
{
    return k_Col_Count;
}

static AtkObject* qlmr_tree_row_ref_child(AtkObject* obj, gint i)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    if (i < 0 || i >= k_Col_Count) return nullptr;
    if (!row->cells[i]) {
        QlmrTreeCell* cell = static_cast<QlmrTreeCell*>(g_object_new(qlmr_tree_cell_get_type(), nullptr));
        cell->row = obj;
        g_object_add_weak_pointer(G_OBJECT(obj), reinterpret_cast<gpointer*>(&cell->row));
        cell->column = i;
        row->cells[i] = ATK_OBJECT(cell);
    }
    return ATK_OBJECT(g_object_ref(row->cells[i]));
}

static AtkStateSet* qlmr_tree_row_ref_state_set(AtkObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    AtkStateSet* set = atk_state_set_new();
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    DualTree_CTL* view = acc->m_pView;
    Tree_READ_LOCK lock(view->Root()->m_Tree_Lock);
    acc->Refresh();
    const DTree_DrawInf* at = row->item ? acc->Row_Of(row->item) : nullptr;
    if (!at) {
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    const DualTreeBASE_ITEM* e = row->item;
    for (AtkStateType s : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_FOCUSABLE,
                           ATK_STATE_SELECTABLE})
        atk_state_set_add_state(set, s);
    if (e->m_Exist[0] != 0) atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
    if (e->isNode()) atk_state_set_add_state(set, ATK_STATE_EXPANDABLE);
    const guint bits = Synced_Bits(e);
    for (int k = 0; k < 3; ++k)
        if (bits & (1u << k)) atk_state_set_add_state(set, k_Synced_States[k]);
    if (view->HasFocus() && Is_Focus_Row(view, e)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
    // Showing: the row reaches into the visible band.
    int ppu_x = 10, ppu_y = 10;
    view->GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
    const int top = view->GetViewStart().y * ppu_y, bottom = top + view->GetClientSize().y;
    const int row_bottom = at->m_Y + view->m_Layout.Row_Height(*at);
    if (view->IsShownOnScreen() && row_bottom > top && at->m_Y < bottom) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    return set;
}

static AtkAttributeSet* qlmr_tree_row_get_attributes(AtkObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return nullptr;
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    if (!row->item) return nullptr;
    int level = 0;
    for (const DualTreeBASE_ItemNODE* p = row->item->Any_Parent(); p; p = p->Any_Parent()) ++level;
    AtkAttribute* a = g_new(AtkAttribute, 1);
    a->name = g_strdup("level");
    a->value = g_strdup_printf("%d", level);
    return g_slist_append(nullptr, a);
}

// A row inside an open folder is a node child of that folder's row, one at the top of the table:
// readers tell the depth from it.
static AtkRelationSet* qlmr_tree_row_ref_relation_set(AtkObject* obj)
{
    AtkRelationSet* set = atk_relation_set_new();
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return set;
    AtkObject* target = nullptr;
    {
        Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
        acc->Refresh();
        if (!row->item) return set;
        const DualTreeBASE_ITEM* parent = row->item->Any_Parent();
        target = parent && acc->Row_Of(parent) ? ATK_OBJECT(acc->Row_Object(row->table, parent)) : row->table;
    }
    if (target) {
        AtkObject* targets[] = {target};
        AtkRelation* rel = atk_relation_new(targets, 1, ATK_RELATION_NODE_CHILD_OF);
        atk_relation_set_add(set, rel);
        g_object_unref(rel);
    }
    return set;
}

static void qlmr_tree_row_finalize(GObject* obj)
{
    QlmrTreeRow* row = QLMR_TREE_ROW(obj);
    for (AtkObject*& cell : row->cells) {
        if (!cell) continue;
        QlmrTreeCell* c = QLMR_TREE_CELL(cell);
        if (c->row) Drop_Weak(&c->row);
        g_object_unref(cell);
        cell = nullptr;
    }
    Drop_Weak(&row->table);
    g_free(row->name);
    g_free(row->description);
    g_free(row->ident);
    G_OBJECT_CLASS(qlmr_tree_row_parent_class)->finalize(obj);
}

static void qlmr_tree_row_class_init(QlmrTreeRowClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = qlmr_tree_row_get_name;
    atk->get_description = qlmr_tree_row_get_description;
    atk->get_parent = qlmr_tree_row_get_parent;
    atk->get_index_in_parent = qlmr_tree_row_get_index_in_parent;
    atk->get_n_children = qlmr_tree_row_get_n_children;
    atk->ref_child = qlmr_tree_row_ref_child;
    atk->ref_state_set = qlmr_tree_row_ref_state_set;
    atk->get_attributes = qlmr_tree_row_get_attributes;
    atk->ref_relation_set = qlmr_tree_row_ref_relation_set;
    G_OBJECT_CLASS(klass)->finalize = qlmr_tree_row_finalize;
}

static void qlmr_tree_row_init(QlmrTreeRow* row)
{
    ATK_OBJECT(row)->role = ATK_ROLE_TABLE_ROW;
}

// Where the row is drawn: the whole width of the view, in the coordinates asked for.
static void qlmr_tree_row_get_extents(AtkComponent* comp, gint* x, gint* y, gint* w, gint* h, AtkCoordType type)
{
    *x = *y = *w = *h = -1;
    QlmrTreeRow* row = QLMR_TREE_ROW(comp);
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return;
    DualTree_CTL* view = acc->m_pView;
    wxRect r;
    {
        Tree_READ_LOCK lock(view->Root()->m_Tree_Lock);
        acc->Refresh();
        const DTree_DrawInf* at = row->item ? acc->Row_Of(row->item) : nullptr;
        if (!at) return;
        const wxPoint top = view->CalcScrolledPosition(wxPoint(0, at->m_Y));
        r = wxRect(view->ClientToScreen(top), wxSize(view->GetClientSize().x, view->m_Layout.Row_Height(*at)));
    }
    if (type == ATK_XY_WINDOW) {
        if (wxWindow* top = wxGetTopLevelParent(view)) r.SetPosition(r.GetPosition() - top->GetScreenPosition());
    } else if (type == ATK_XY_PARENT) {
        r.SetPosition(r.GetPosition() - view->ClientToScreen(wxPoint(0, 0)));
    }
    *x = r.x;
    *y = r.y;
    *w = r.width;
    *h = r.height;
}

static void qlmr_tree_row_component_init(AtkComponentIface* iface)
{
    iface->get_extents = qlmr_tree_row_get_extents;
}

// ---- cells

static const gchar* qlmr_tree_cell_get_name(AtkObject* obj)
{
    QlmrTreeCell* cell = QLMR_TREE_CELL(obj);
    QlmrTreeRow* row = cell->row ? QLMR_TREE_ROW(cell->row) : nullptr;
    Tree_ACC* acc = Acc_Of_Row(row);
    if (!acc) return cell->name;
    Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
    acc->Refresh();
    if (!row->item) return cell->name;
    return Keep_Text(&cell->name, Cell_Text(acc->m_pView, const_cast<DualTreeBASE_ITEM*>(row->item), cell->column));
}

static const gchar* qlmr_tree_cell_get_description(AtkObject* obj)
{
    return k_Col_Title[QLMR_TREE_CELL(obj)->column];
}

static AtkObject* qlmr_tree_cell_get_parent(AtkObject* obj)
{
    return QLMR_TREE_CELL(obj)->row;
}

static gint qlmr_tree_cell_get_index_in_parent(AtkObject* obj)
{
    return QLMR_TREE_CELL(obj)->column;
}

static AtkStateSet* qlmr_tree_cell_ref_state_set(AtkObject* obj)
{
    QlmrTreeCell* cell = QLMR_TREE_CELL(obj);
    if (!cell->row) {
        AtkStateSet* set = atk_state_set_new();
        atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
        return set;
    }
    // A cell is as its row is (showing, defunct), less what only the row takes.
    AtkStateSet* set = atk_object_ref_state_set(cell->row);
    atk_state_set_remove_state(set, ATK_STATE_FOCUSABLE);
    atk_state_set_remove_state(set, ATK_STATE_FOCUSED);
    atk_state_set_remove_state(set, ATK_STATE_SELECTABLE);
    atk_state_set_remove_state(set, ATK_STATE_SELECTED);
    atk_state_set_remove_state(set, ATK_STATE_EXPANDABLE);
    atk_state_set_remove_state(set, ATK_STATE_EXPANDED);
    if (cell->column != k_Col_Check) {
        atk_state_set_remove_state(set, ATK_STATE_CHECKABLE);
        atk_state_set_remove_state(set, ATK_STATE_CHECKED);
    }
    return set;
}

static void qlmr_tree_cell_finalize(GObject* obj)
{
    QlmrTreeCell* cell = QLMR_TREE_CELL(obj);
    Drop_Weak(&cell->row);
    g_free(cell->name);
    G_OBJECT_CLASS(qlmr_tree_cell_parent_class)->finalize(obj);
}

static void qlmr_tree_cell_class_init(QlmrTreeCellClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = qlmr_tree_cell_get_name;
    atk->get_description = qlmr_tree_cell_get_description;
    atk->get_parent = qlmr_tree_cell_get_parent;
    atk->get_index_in_parent = qlmr_tree_cell_get_index_in_parent;
    atk->ref_state_set = qlmr_tree_cell_ref_state_set;
    G_OBJECT_CLASS(klass)->finalize = qlmr_tree_cell_finalize;
}

static void qlmr_tree_cell_init(QlmrTreeCell* cell)
{
    ATK_OBJECT(cell)->role = ATK_ROLE_TABLE_CELL;
}

// ---- the view's side

namespace {

Tree_ACC* Acc_Of_View(DualTree_CTL* view)
{
    Tree_ACC* acc = view ? Acc_Of_Widget(view->m_wxwindow) : nullptr;
    return acc && acc->m_pView ? acc : nullptr;
}

AtkObject* Table_Of(DualTree_CTL* view)
{
    return gtk_widget_get_accessible(view->m_wxwindow);
}

// Tells a reader what changed on the focus row since it last heard (its marks, its folder
// opened or closed, its description and cells with them).
void Announce_Row_Changes(Tree_ACC* acc, QlmrTreeRow* row)
{
    guint bits = 0;
    {
        Tree_READ_LOCK lock(acc->m_pView->Root()->m_Tree_Lock);
        acc->Refresh();
        if (!row->item) return;
        bits = Synced_Bits(row->item);
    }
    const guint changed = bits ^ row->synced;
    row->synced = bits;
    if (!changed) return;
    for (int k = 0; k < 3; ++k)
        if (changed & (1u << k)) atk_object_notify_state_change(ATK_OBJECT(row), k_Synced_States[k], (bits >> k) & 1);
    g_object_notify(G_OBJECT(row), "accessible-description");
    for (AtkObject* cell : row->cells)
        if (cell) g_object_notify(G_OBJECT(cell), "accessible-name");
}

// The focus row as the focused child: the table tells which row it is when the row changes or
// the view takes the keyboard (always, so a reader coming to the view hears the row); the row's
// focused state follows the keyboard.
void Follow_Focus(DualTree_CTL* view, bool focus_in)
{
    Tree_ACC* acc = Acc_Of_View(view);
    if (!acc) return;
    AtkObject* table = Table_Of(view);
    QlmrTreeRow* row = nullptr;
    {
        Tree_READ_LOCK lock(view->Root()->m_Tree_Lock);
        acc->Refresh();
        const DualTreeBASE_ITEM* e = view->Focus_Item();
        if (e && acc->Row_Of(e)) row = acc->Row_Object(table, e);
    }
    QlmrTreeRow* old = acc->m_pFocused;
    if (row != old || focus_in) {
        // Held through the signals: a handler may make the table look again.
        if (old) g_object_ref(old);
        if (row) g_object_ref(row);
        acc->m_pFocused = row;
        const bool has = focus_in || view->HasFocus();
        if (old && old != row && has) atk_object_notify_state_change(ATK_OBJECT(old), ATK_STATE_FOCUSED, FALSE);
        if (row) {
            g_signal_emit_by_name(table, "active-descendant-changed", row);
            if (has) atk_object_notify_state_change(ATK_OBJECT(row), ATK_STATE_FOCUSED, TRUE);
        }
        if (old) g_object_unref(old);
        if (row) g_object_unref(row);
    }
    if (row && row == acc->m_pFocused) Announce_Row_Changes(acc, row);
}

void Focus_Out(DualTree_CTL* view)
{
    Tree_ACC* acc = Acc_Of_View(view);
    if (acc && acc->m_pFocused) atk_object_notify_state_change(ATK_OBJECT(acc->m_pFocused), ATK_STATE_FOCUSED, FALSE);
}

}  // namespace

void Tree_Accessible_Attach(DualTree_CTL* view)
{
    GtkWidget* w = view->m_wxwindow;
    // The client area of every custom control is of one GTK class derived from GtkContainer,
    // whose accessible type ours derives from.
    if (!w || !GTK_IS_CONTAINER(w)) return;
    GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(w);
    static GtkWidgetClass* s_Installed = nullptr;
    if (s_Installed != klass) {
        gtk_widget_class_set_accessible_type(klass, qlmr_tree_acc_get_type());
        s_Installed = klass;
    }
    Tree_ACC* acc = new Tree_ACC;
    acc->m_pView = view;
    g_object_set_qdata_full(G_OBJECT(w), Acc_Quark(), acc, [](gpointer p) { delete static_cast<Tree_ACC*>(p); });
    AtkObject* table = gtk_widget_get_accessible(w);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(table, qlmr_tree_acc_get_type())) {
        // Made before the type was ours: the view stays a plain panel to readers.
        g_object_set_qdata(G_OBJECT(w), Acc_Quark(), nullptr);
        return;
    }
    atk_object_set_name(table, wxString::FromUTF8("フォルダツリー").utf8_str());
    view->Bind(wxEVT_SET_FOCUS, [view](wxFocusEvent& ev) {
        Follow_Focus(view, true);
        ev.Skip();
    });
    view->Bind(wxEVT_KILL_FOCUS, [view](wxFocusEvent& ev) {
        Focus_Out(view);
        ev.Skip();
    });
}

void Tree_Accessible_Detach(DualTree_CTL* view)
{
    Tree_ACC* acc = Acc_Of_View(view);
    if (!acc) return;
    acc->Drop_Rows(true);
    acc->m_pView = nullptr;
    g_object_set_qdata(G_OBJECT(view->m_wxwindow), Acc_Quark(), nullptr);
}

void Tree_Accessible_Rows_Changed(DualTree_CTL* view)
{
    if (Tree_ACC* acc = Acc_Of_View(view)) acc->m_Dirty = true;
}

void Tree_Accessible_Focus_Moved(DualTree_CTL* view)
{
    Follow_Focus(view, false);
}
