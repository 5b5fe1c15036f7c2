// The tree view's costs that a user feels: one layout-and-paint pass over 200,000 rows in
// open folders (drawn into an offscreen bitmap), opening a folder of 50,000 entries on both
// sides, and reading the destination again after a backup. Runs under a display (xvfb-run).
//   bench_view [ROWS] [FOLDER_ENTRIES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "bench_fill.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/reload_side.h"
#include "util/fs_names.h"
#include "views/dualtree_ctl.h"

namespace {

double Ms_Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

size_t Heap_In_Use()
{
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 50000;
    wxApp::SetInstance(new wxApp());
    int wx_argc = 1;  // our own arguments are not the toolkit's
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

    // 200 open folders of (rows / 200) files each, both sides, in memory.
    DualTreeCtl_ROOT* root = view->Root();
    const int folders = 200, per = rows / folders;
    {
        // As a writer: the view's kept rows then know the tree changed.
        Tree_LOCK lock(root->m_Tree_Lock);
        Fill_Open_Folders(root, folders, rows);
    }
    wxBitmap bmp(1000, 800);
    double best = 1e9, total = 0;
    const int passes = 20;
    int height = 0;
    for (int p = 0; p < passes; ++p) {
        wxMemoryDC dc(bmp);
        auto t0 = std::chrono::steady_clock::now();
        view->OnDraw(dc);
        double ms = Ms_Since(t0);
        best = std::min(best, ms);
        total += ms;
        height = view->GetVirtualSize().y;
    }
    std::printf("layout and paint of %d rows in open folders: best %.2f ms, mean %.2f ms per pass "
                "(goal < 16 ms); %d rows painted, virtual height %d px\n",
                folders * (per + 1), best, total / passes, view->m_Layout.m_Row_Count, height);

    // A folder of `entries` files on both sides, opened as a click does: both sides read at once,
    // taken into the tree, sorted once.
    // Under $TMPDIR when set (a tmpfs there measures the tree without the disk's rules).
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/qlmr-bench-view-XXXXXX";
    if (!mkdtemp(&tmpl[0])) return 2;
    const std::string base = tmpl;
    for (const char* side : {"/src", "/dst"}) {
        std::string dir = base + side;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/big").c_str(), 0755);
        for (int i = 0; i < entries; ++i) {
            int fd = open((dir + "/big/entry" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (fd >= 0) close(fd);
        }
    }
    // Each run opens the folder in a fresh tree; the median of a few runs is reported.
    const int runs = 5;
    std::vector<double> open_ms;
    int shown = 0;
    double heap_per_entry = 0;
    for (int run = 0; run < runs; ++run) {
        auto fresh = std::make_unique<DualTreeCtl_ROOT>();
        fresh->m_Name[0] = wxString::FromUTF8((base + "/src").c_str());
        fresh->m_Name[1] = wxString::FromUTF8((base + "/dst").c_str());
        fresh->m_Exist[0] = fresh->m_Exist[1] = 1;
        fresh->Load_OneSide(&view->Sorter(), 0);
        fresh->Load_OneSide(&view->Sorter(), 1);
        DualTreeCtl_NODE* big = Ctl_Node(fresh->Find_Child_OneSide(true, 0, "big"));
        const size_t heap0 = Heap_In_Use();
        auto t0 = std::chrono::steady_clock::now();
        Load_Folder_Sides(big, &view->Sorter());
        open_ms.push_back(Ms_Since(t0));
        big->Invalidate_Index();
        heap_per_entry = (double)(Heap_In_Use() - heap0) / entries;
        shown = big->Get_Count_Children();
    }
    std::sort(open_ms.begin(), open_ms.end());
    const double median = open_ms[runs / 2];
    std::printf("open a folder of %d,%03d entries on both sides: %.1f ms median of %d (%d entries listed, paired, "
                "sorted; %.2f us per entry; goal <= 100 ms at 50,000)\n",
                entries / 1000, entries % 1000, median, runs, shown, median * 1000.0 / entries);
    std::printf("memory per entry listed into the tree: %.0f B (goal <= 150 B)\n", heap_per_entry);

    // The destination read again after a backup with every folder of the tree listed:
    // 1,000 folders of 20 files on both sides.
    const int reload_folders = 1000, reload_files = 20;
    for (const char* side : {"/rsrc", "/rdst"}) {
        const std::string dir = base + side;
        mkdir(dir.c_str(), 0755);
        for (int f = 0; f < reload_folders; ++f) {
            const std::string sub = dir + "/d" + std::to_string(f);
            mkdir(sub.c_str(), 0755);
            for (int i = 0; i < reload_files; ++i) {
                int fd = open((sub + "/f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd >= 0) close(fd);
            }
        }
    }
    {
        DualTree_HOLDER holder;
        DualTreeCtl_ROOT* r = holder.Root();
        r->m_Name[0] = wxString::FromUTF8((base + "/rsrc").c_str());
        r->m_Name[1] = wxString::FromUTF8((base + "/rdst").c_str());
        r->m_Exist[0] = r->m_Exist[1] = 1;
        {
            Tree_LOCK lock(r->m_Tree_Lock);
            Load_Folder_Sides(r, &holder.m_Sorter);
            for (int i = 0; i < r->Get_Count_Children(); ++i)
                if (DualTreeCtl_NODE* f = Ctl_Node(r->Get_Child(i))) Load_Folder_Sides(f, &holder.m_Sorter);
        }
        std::vector<double> reload_ms;
        for (int run = 0; run < runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            Reload_Destination_Side(holder, nullptr);
            reload_ms.push_back(Ms_Since(t0));
        }
        std::sort(reload_ms.begin(), reload_ms.end());
        std::printf("reload of the destination with %d listed folders (%d files a side): %.1f ms median of %d\n",
                    reload_folders, reload_folders * reload_files, reload_ms[runs / 2], runs);
    }
    std::string cmd = "rm -rf '" + base + "'";
    if (system(cmd.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
    frame->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
