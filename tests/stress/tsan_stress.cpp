// Jobs running while the owner's thread does what the window does: opening folders,
// toggling marks, laying out rows and replacing the tree. Built with ThreadSanitizer;
// any report fails the run.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <random>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>

#include "session/job_host.h"
#include "jobs/job_queue.h"
#include "jobs/main_log.h"
#include "model/dtree_holder.h"
#include "model/dtree_layout.h"
#include "ops/backup/backup.h"
#include "ops/check/diff_check.h"
#include "ops/disk/entry_stats.h"
#include "ops/check/find_name.h"
#include "ops/listing/listing_prefetch.h"
#include "ops/listing/load_sides.h"
#include "ops/listing/reload_side.h"
#include "ops/listing/root_open.h"
#include "util/fs_names.h"

namespace {

void Make_File(const std::string& path, int size, int64_t mtime_s)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::string data((size_t)size, 'q');
    if (write(fd, data.data(), data.size()) < 0) perror("write");
    close(fd);
    struct timespec ts[2] = {{mtime_s, 0}, {mtime_s, 0}};
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

void Make_Tree(const std::string& root, int variant)
{
    mkdir(root.c_str(), 0755);
    for (int d = 0; d < 40; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        mkdir(dir.c_str(), 0755);
        std::string sub = dir + "/s";
        mkdir(sub.c_str(), 0755);
        // A third level, so the check's walk on disk has folders to share among its threads.
        for (int k = 0; k < 3; ++k) {
            std::string deeper = sub + "/t" + std::to_string(k);
            mkdir(deeper.c_str(), 0755);
            Make_File(deeper + "/h", 3 + (k == d % 3 ? variant : 0), 1600000000);
        }
        for (int f = 0; f < 15; ++f) {
            Make_File(dir + "/f" + std::to_string(f), 10 + ((f + variant * d) % 3 == 0 ? variant : 0), 1600000000);
            Make_File(sub + "/g" + std::to_string(f), 5, 1600000000 + (f == d % 15 ? variant * 10 : 0));
        }
    }
}

class Null_LOG : public Main_LOG {
public:
    void Log_Put(const wxString&) override {}
    void Log_Append(const wxString&) override {}
};

class Host : public wxEvtHandler {
public:
    Host()
    {
        host.m_pHolder = &holder;
        host.m_pQueue = &queue;
        host.m_pLog = &log;
        host.m_pSink = this;
        host.m_Diff_Mode = [] { return true; };
        Bind(wxEVT_QLMR_THREAD, [this](wxThreadEvent& ev) {
            if (Handle_Job_Finished(host, ev.GetId())) ++finished;
            // A search by name is retired by the window itself.
            if (ev.GetId() == thread_Evt_Find_Finished) {
                queue.Check_Thread_Queue();
                ++finished;
                ++searches;
            }
        });
    }
    DualTree_HOLDER holder;
    Job_QUEUE queue;
    Null_LOG log;
    Job_HOST host;
    int finished = 0;
    int searches = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxAppConsole());
    wxInitializer init(argc, argv);
    Init_FileName_Conv();
    // Every listing reads its statuses with several threads, however small the folder, and
    // folders are read ahead on a pool wherever a listing reads several.
    Read_Ahead_POLICY stress;
    stress.m_Stat_Min_Entries = 1;
    stress.m_Stat_Threads = 4;
    stress.m_Threads = 4;
    // A memory file system where there is one: the check walks a spinning disk with one thread
    // only, and the stress is for its pool.
    char shm_tmpl[] = "/dev/shm/qlmr-stress-XXXXXX";
    char tmp_tmpl[] = "/tmp/qlmr-stress-XXXXXX";
    char* tmpl = access("/dev/shm", W_OK) == 0 ? shm_tmpl : tmp_tmpl;
    if (!mkdtemp(tmpl)) return 2;
    const std::string base = tmpl;
    Make_Tree(base + "/src", 1);
    Make_Tree(base + "/dst", 0);

    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    Host h;
    h.holder.Root()->m_pPolicy = &stress;
    DTree_LAYOUT layout;
    layout.m_Band_Top = 0;
    layout.m_Band_Bottom = 2000;
    DTree_LAYOUT kept;
    kept.m_Keep_Rows = true;
    kept.m_Band_Top = 0;
    kept.m_Band_Bottom = 2000;
    int kept_wrong = 0;
    std::mt19937 rng(7);
    const wxString src = wxString::FromUTF8((base + "/src").c_str());
    const wxString dst = wxString::FromUTF8((base + "/dst").c_str());
    Open_Root_Side(h.holder, &h.queue, h.log, &h, src, 0);
    Open_Root_Side(h.holder, &h.queue, h.log, &h, dst, 1);

    // Meanwhile, full backups of the source into fresh folders on their own tree: the copying
    // threads share out the folders.
    std::atomic<bool> copying{true};
    std::atomic<int> backups{0};
    wxEvtHandler copy_sink;
    std::thread copier([&] {
        for (int n = 0; copying.load(); ++n) {
            const std::string to = base + "/copy" + std::to_string(n);
            mkdir(to.c_str(), 0755);
            DualTree_HOLDER own;
            auto tree = std::make_unique<DualTreeCtl_ROOT>();
            tree->m_Name[0] = src;
            tree->m_Name[1] = wxString::FromUTF8(to.c_str());
            tree->m_pPolicy = &stress;
            for (int s = 0; s < 2; ++s) {
                tree->m_Exist[s] = 1;
                tree->Load_OneSide(&own.m_Sorter, s);
            }
            own.Replace(std::move(tree));
            Backup_THREAD job(&copy_sink, &own);
            job.Set_Policy(&stress);
            job.m_Copy_Threads = 4;
            job.Entry();
            ++backups;
            nftw(to.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
        }
    });

    int rounds = 0, opened = 0, replaced = 0, reloaded = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        // A search by name that lists every folder not listed yet (no name matches), now
        // and then over the rows shown with differences only.
        if (rounds % 29 == 0 && h.queue.m_Thread_Pend < 3)
            h.queue.Push_Thread_Queue(std::make_unique<Find_Name_THREAD>(
                &h, &h.holder, Name_MATCHER("no such name", false), std::vector<Name_STEP>(),
                rounds % 2 ? Diff_Only_Hide(Compare_RULE(2)) : Hide_FN()));
        if (h.queue.m_Thread_Pend < 2) Start_Diff_Check(h.host);
        // Now and then a backup, whose walk reads folders ahead with threads of its own.
        if (rounds % 53 == 0 && h.queue.m_Thread_Pend < 2) Start_Backup(h.queue, &h.holder, &h, nullptr);
        DualTreeCtl_ROOT* root = h.holder.Root();
        {
            Tree_LOCK lock(root->m_Tree_Lock);
            int n = root->Get_Count_Children();
            if (n > 0) {
                DualTreeBASE_ITEM* e = root->Get_Child((int)(rng() % (unsigned)n));
                switch (rng() % 4) {
                case 0:
                    if (DualTreeCtl_NODE* f = Ctl_Node(e)) {
                        // Open a folder: list its missing sides, both at once, as the view does.
                        Load_Folder_Sides(f, &h.holder.m_Sorter);
                        f->i_State |= st_OPEN_MASK;
                        ++opened;
                    }
                    break;
                case 1:
                    e->m_pCtl->Set_Backup_Opt(!e->m_pCtl->Get_Backup_Opt());
                    break;
                case 2:
                    if (DualTreeCtl_NODE* f = Ctl_Node(e)) f->i_State &= ~st_OPEN_MASK;
                    break;
                default:
                    root->Reset_Flag_Diff();
                    break;
                }
            }
            int height = 0;
            layout.Layout_Rows(root, false, &height);
        }
        {
            // Rows kept between writes are the rows a walk finds, whatever the jobs did.
            Tree_READ_LOCK lock(root->m_Tree_Lock);
            int h_walk = 0, h_kept = 0;
            layout.Layout_Rows(root, false, &h_walk);
            kept.Layout_Rows(root, false, &h_kept);
            bool same = h_kept == h_walk && kept.m_Row_Count == layout.m_Row_Count;
            for (int i = 0; same && i < layout.m_Row_Count; ++i)
                same = kept.m_Rows[i].m_pItem == layout.m_Rows[i].m_pItem && kept.m_Rows[i].m_Y == layout.m_Rows[i].m_Y;
            if (!same) ++kept_wrong;
        }
        if (rounds % 97 == 0) {
            // Replace the whole tree, as a reload does: stop and wait first.
            h.queue.Stop_And_Wait();
            auto fresh = std::make_unique<DualTreeCtl_ROOT>();
            fresh->m_pLog_Sink = &h;
            fresh->m_pPolicy = &stress;
            {
                // Every folder listed before read ahead on the pool, as the window's reload does.
                Listing_PREFETCH prefetch({}, stress);
                const std::string roots[2] = {To_FS(src), To_FS(dst)};
                const bool sides[2] = {true, true};
                for (int s = 0; s < 2; ++s) {
                    fresh->m_Name[s] = s == 0 ? src : dst;
                    fresh->m_Exist[s] = 1;
                    prefetch.Add(s, {roots[s]});
                }
                {
                    Tree_READ_LOCK lock(root->m_Tree_Lock);
                    Add_Listed_Folders(prefetch, root, sides, roots);
                }
                prefetch.Start();
                for (int s = 0; s < 2; ++s) fresh->Load_OneSide(&h.holder.m_Sorter, s, &prefetch);
                Tree_LOCK lock(root->m_Tree_Lock);
                fresh->Refer_Other(&h.holder.m_Sorter, root, &prefetch);
            }
            h.holder.Replace(std::move(fresh));
            ++replaced;
        }
        if (rounds % 53 == 0) {
            // The destination read again after a job, its listed folders on the pool.
            h.queue.Stop_And_Wait();
            Reload_Destination_Side(h.holder, &h);
            ++reloaded;
        }
        if (rounds % 211 == 0) {
            h.queue.Stop_And_Wait();
            Open_Root_Side(h.holder, &h.queue, h.log, &h, rounds % 2 ? dst : src, 1);
        }
        wxTheApp->ProcessPendingEvents();
    }
    copying = false;
    copier.join();
    h.queue.Shut_Down();
    wxTheApp->ProcessPendingEvents();
    std::printf("stress: %d rounds, %d folder opens, %d tree replacements, %d reloads, %d jobs finished, %d backups, "
                "%d searches\n",
                rounds, opened, replaced, reloaded, h.finished, backups.load(), h.searches);
    nftw(base.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
    if (kept_wrong) std::printf("stress: kept rows differed from a walk %d times\n", kept_wrong);
    return h.finished > 0 && backups.load() > 0 && kept_wrong == 0 ? 0 : 1;
}
