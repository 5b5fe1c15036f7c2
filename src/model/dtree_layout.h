// Visible-row layout: one walk over the open part of the tree gives every row's position in
// scrolled (virtual) coordinates and the total height, and keeps a table of the rows that
// touch the visible band. Painting and hit testing work on that table only.
//
// With m_Keep_Rows set, the layout keeps what the walk found (every open row and every tree
// line) for as long as the tree's lock counts no writer, so the passes between changes cost
// in proportion to the rows they touch. Its callers then hold the tree's lock, and a walk is
// made afresh whenever a writer holds it.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "model/compare_settings.h"
#include "model/dtree_drawinf.h"
#include "model/tree_mutex.h"

class DualTreeBASE_ITEM;
class DualTreeBASE_ItemNODE;
class DualTreeCtl_ROOT;

// Geometry of the view in pixels; row height and file box width follow from the icon size.
struct DTree_Metrics {
    int m_Indent = 22;
    int m_Row_H = 14;
    int m_Box_W_Node = 34;
    int m_Box_W_Leaf = 28;
    int m_Row_Gap = 3;
    int m_Pos_Root_X = -10;
    int m_Pos_Root_Y = -5;

    static DTree_Metrics From_Icon(int icon_w, int icon_h);
};

class DTree_LAYOUT {
public:
    static constexpr int k_Max_Rows = 512;

    // Draws one vertical tree line of a folder: x, top, bottom, dotted (destination) or solid.
    using Line_Fn = std::function<void(int x, int y_top, int y_bottom, bool dotted)>;

    DTree_Metrics m_Metrics;
    int m_Band_Top = 0;      // visible band in virtual coordinates
    int m_Band_Bottom = 0;
    Line_Fn m_Draw_Line;     // used when a pass draws lines

    DTree_DrawInf m_Rows[k_Max_Rows];
    int16_t m_Row_Count = 0;
    bool m_Keep_Rows = false;
    // Lines kept are drawn when they reach this close to the band (the rest cannot show).
    static constexpr int k_Line_Margin = 64;

    void Layout_Rows(DualTreeCtl_ROOT* root, bool draw_lines, int* out_height);
    void Set_DrawInf_Children(DualTreeBASE_ItemNODE* folder, int x0, int y0, int* out_height);
    int Set_DrawInf_Row(DualTreeBASE_ITEM* entry, int x0, int y0, int* out_height);
    const DTree_DrawInf* Find_Row_At(int y, int* out_index) const;

    // Height of a row for hit testing and highlighting.
    int Row_Height(const DTree_DrawInf& row) const;
    // Which names a row shows, and how far its box sits below the slot's top.
    static int16_t Name_Mode(const DualTreeBASE_ITEM* entry);

    void Clear_Rows() { m_Row_Count = 0; }

    // Differences only: the rows whose two sides are equal, as the marks show it, are left
    // out, and so is everything below them. A walk that leaves out a row takes the deletion
    // selection from it and from everything below it, so nothing hidden can be deleted.
    // An open folder whose rows are all left out shows as a row with nothing below it.
    void Set_Diff_Only(bool on, const Compare_RULE& rule);
    bool Diff_Only() const { return m_Diff_Only; }
    // The marks may have changed (a check, a reload, a backup): the kept rows are made again
    // when differences only are shown. Nothing to do otherwise.
    void Marks_Changed()
    {
        if (m_Diff_Only) ++m_Marks_Epoch;
    }
    // The rule the file marks are drawn by (the pair's).
    void Set_Rule(const Compare_RULE& rule);
    // Whether an entry's own row is left out (whatever its folders), by the marks.
    bool Is_Hidden(const DualTreeBASE_ITEM* entry) const;
    // Drops the kept rows (the tree was replaced, or memory should go).
    void Forget_Kept();

    // Every row of the open part of the tree in display order, in the band or not, until
    // visit returns false. The row table is left alone. Returns the total height.
    using Visit_Fn = std::function<bool(const DTree_DrawInf& row)>;
    int Visit_Rows(DualTreeCtl_ROOT* root, const Visit_Fn& visit);
    // The height of all rows, as Layout_Rows gives it.
    int Rows_Height(DualTreeCtl_ROOT* root);
    // The row of an entry, when it is shown (its folders open).
    bool Find_Row_Of(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* entry, DTree_DrawInf* out);

    // Keyboard moves of a current row. A page is the height of the visible band: Page_Down
    // lands on the last row that starts within a page below (at least the next row),
    // Page_Up on the first row that starts within a page above (at least the previous one).
    // From no row or a row not shown, every move but Last lands on the first row.
    enum Move_KIND { k_Move_Up, k_Move_Down, k_Move_Page_Up, k_Move_Page_Down, k_Move_First, k_Move_Last };
    bool Find_Row_Moved(DualTreeCtl_ROOT* root, const DualTreeBASE_ITEM* from, Move_KIND kind, int page,
                        DTree_DrawInf* out);

private:
    struct Line_SPAN {
        int32_t m_X, m_Top, m_Bottom;
        int32_t m_Parent;  // the span of the folder above, -1 none
    };
    // The kept rows when they still hold or could be made now; false: walk instead.
    bool Kept_Ready(DualTreeCtl_ROOT* root);
    static void Drop_Selection(DualTreeBASE_ITEM* entry);
    void Layout_Kept();
    void Draw_Span(const Line_SPAN& span);
    int Kept_Index_Of(const DualTreeBASE_ITEM* entry);
    bool Kept_Moved(const DualTreeBASE_ITEM* from, Move_KIND kind, int page, DTree_DrawInf* out);

    std::vector<DTree_DrawInf> m_All;  // every open row in display order (m_Y grows)
    std::vector<Line_SPAN> m_Spans;    // tree lines of open folders, in display order of the folders
    Tree_MUTEX::STAMP m_Kept_Stamp;
    DTree_Metrics m_Kept_Metrics;
    int m_Kept_Height = 0;
    size_t m_Kept_Hint = 0;            // where the last row looked up was
    std::vector<DTree_DrawInf>* m_pCollect = nullptr;  // set while a walk fills the kept rows
    int32_t m_Span_Now = -1;

    bool m_Diff_Only = false;
    Compare_RULE m_Diff_Rule;
    uint64_t m_Marks_Epoch = 0;
    uint64_t m_Kept_Epoch = 0;
    bool m_Kept_Diff_Only = false;

    bool m_Draw_Lines = false;
    const Visit_Fn* m_pVisit = nullptr;  // set while Visit_Rows walks
    bool m_Visit_Stop = false;
};
