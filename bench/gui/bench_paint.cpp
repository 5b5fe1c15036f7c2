// The tree view's paint with a million rows in open folders: one layout-and-paint pass drawn
// into an offscreen bitmap, at the top, the middle and the end of the rows, and the first
// pass after the tree changed; then the same with differences only shown. Runs under a display (xvfb-run).
//   bench_paint [ROWS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "bench_fill.h"
#include "util/fs_names.h"
#include "views/dualtree_ctl.h"

namespace {

double Ms_Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// 1,000 open folders of (rows / 1,000) files each, both sides, in memory.
void Fill(DualTreeCtl_ROOT* root, int rows)
{
    Tree_LOCK lock(root->m_Tree_Lock);
    Fill_Open_Folders(root, 1000, rows);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    wxApp::SetInstance(new wxApp());
    int wx_argc = 1;
    if (!wxEntryStart(wx_argc, argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    Init_FileName_Conv();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 800));
    auto* view = new DualTree_CTL(frame, nullptr, nullptr);
    frame->Show();
    wxTheApp->Yield();
    DualTreeCtl_ROOT* root = view->Root();
    Fill(root, rows);

    wxBitmap bmp(1000, 800);
    {
        wxMemoryDC dc(bmp);
        view->OnDraw(dc);  // sets the extent
    }
    int ppu_x = 10, ppu_y = 10;
    view->GetScrollPixelsPerUnit(&ppu_x, &ppu_y);
    const int height = view->GetVirtualSize().y;
    const int units = height / (ppu_y > 0 ? ppu_y : 10);
    const struct {
        const char* name;
        int unit;
    } at[] = {{"top", 0}, {"middle", units / 2}, {"end", units}};
    const int passes = 15;
    // Kept rows, and for comparison a walk of the whole tree at each pass, interleaved.
    for (const auto& a : at) {
        view->Scroll(0, a.unit);
        std::vector<double> ms[2];
        for (int p = 0; p < 2 * passes; ++p) {
            view->m_Layout.m_Keep_Rows = p % 2 == 0;
            wxMemoryDC dc(bmp);
            auto t0 = std::chrono::steady_clock::now();
            view->OnDraw(dc);
            ms[p % 2].push_back(Ms_Since(t0));
        }
        view->m_Layout.m_Keep_Rows = true;
        std::printf("layout and paint of %d rows in open folders, at the %s: median %.2f ms per pass "
                    "(goal < 16 ms; walking every row: %.2f ms); %d rows painted\n",
                    rows + 1000, a.name, Median(ms[0]), Median(ms[1]), view->m_Layout.m_Row_Count);
    }
    // A page down from the middle row, as the keyboard moves.
    {
        std::vector<double> ms[2];
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        DTree_DrawInf first, mid;
        view->m_Layout.Find_Row_Moved(root, nullptr, DTree_LAYOUT::k_Move_First, 0, &first);
        view->m_Layout.Find_Row_Moved(root, first.m_pItem, DTree_LAYOUT::k_Move_Page_Down, height / 2, &mid);
        const int page = 700;
        for (int p = 0; p < 2 * passes; ++p) {
            view->m_Layout.m_Keep_Rows = p % 2 == 0;
            DTree_DrawInf to;
            auto t0 = std::chrono::steady_clock::now();
            view->m_Layout.Find_Row_Moved(root, mid.m_pItem, DTree_LAYOUT::k_Move_Page_Down, page, &to);
            ms[p % 2].push_back(Ms_Since(t0));
        }
        view->m_Layout.m_Keep_Rows = true;
        std::printf("a page down from the middle row: median %.3f ms (walking every row: %.2f ms)\n",
                    Median(ms[0]), Median(ms[1]));
    }
    // After each change of the tree (a lock taken to write) the next pass walks every row.
    std::vector<double> ms;
    view->Scroll(0, units / 2);
    for (int p = 0; p < passes; ++p) {
        { Tree_LOCK lock(root->m_Tree_Lock); }
        wxMemoryDC dc(bmp);
        auto t0 = std::chrono::steady_clock::now();
        view->OnDraw(dc);
        ms.push_back(Ms_Since(t0));
    }
    std::printf("first layout and paint after a change of the tree: median %.2f ms per pass; "
                "virtual height %d px\n", Median(ms), height);

    // Differences only, with every other file newer on the source: half the rows hidden.
    {
        Tree_LOCK lock(root->m_Tree_Lock);
        for (int f = 0; f < root->Get_Count_Children(); ++f) {
            DualTreeBASE_ItemNODE* dir = root->Get_Child(f)->As_Node();
            for (int i = 1; i < dir->Get_Count_Children(); i += 2) dir->Get_Child(i)->m_pCtl->m_Time[0] += 60000;
        }
    }
    std::vector<double> toggle;
    for (int p = 0; p < 5; ++p) {
        auto t0 = std::chrono::steady_clock::now();
        view->Set_Diff_Only(p % 2 == 0);
        wxMemoryDC dc(bmp);
        view->OnDraw(dc);
        if (p % 2 == 0) toggle.push_back(Ms_Since(t0));
    }
    int shown = 0;
    {
        Tree_READ_LOCK lock(root->m_Tree_Lock);
        view->m_Layout.Visit_Rows(root, [&](const DTree_DrawInf&) { return ++shown, true; });
    }
    const int units_on = view->GetVirtualSize().y / (ppu_y > 0 ? ppu_y : 10);
    for (const auto& a : {std::make_pair("top", 0), std::make_pair("middle", units_on / 2),
                          std::make_pair("end", units_on)}) {
        view->Scroll(0, a.second);
        std::vector<double> on;
        for (int p = 0; p < passes; ++p) {
            wxMemoryDC dc(bmp);
            auto t0 = std::chrono::steady_clock::now();
            view->OnDraw(dc);
            on.push_back(Ms_Since(t0));
        }
        std::printf("layout and paint of %d rows in open folders, toggle on (%d rows shown), at the %s: "
                    "median %.2f ms per pass (goal < 16 ms)\n",
                    rows + 1000, shown, a.first, Median(on));
    }
    std::printf("turning differences only on (rows found again, then a paint): median %.2f ms\n", Median(toggle));
    frame->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
