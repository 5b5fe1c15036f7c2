// The backup's reading ahead: the same lines, in the same order, and the same destination as a
// walk that reads everything itself; a side read ahead that is no longer the folder the walk
// opened is not used.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "backup_fixture.h"
#include "ops/backup/look_ahead.h"

namespace {

class BackupAhead : public Backup_Base {
protected:
    // A pair of roots holding most of what a walk on disk meets.
    void Build(const std::string& s, const std::string& d)
    {
        for (const std::string& r : {s, d})
            for (const char* f : {"/a", "/e", "/many"}) t.Make_Dir(r + f);
        Write(s + "/a/newer", "new", T0 + 10000);
        Write(d + "/a/newer", "old", T0);
        Write(s + "/a/same", "same", T0);
        Write(d + "/a/same", "same", T0);
        Write(s + "/a/dst_newer", "src", T0);
        Write(d + "/a/dst_newer", "dst", T0 + 100000);
        Write(d + "/a/dst_only", "x", T0);
        Write(s + "/a/Case", "src", T0 + 10000);
        Write(d + "/a/case", "dst", T0);
        Write(s + "/a/FoLd", "one", T0 + 10000);
        Write(s + "/a/fold", "two", T0 + 10000);
        Write(d + "/a/." + std::string("left.qlmr-tmp-abcdef"), "tmp", T0);
        for (const char* f : {"/a/deep", "/a/deep/x", "/a/deep/x/y"}) t.Make_Dir(s + f);
        Write(s + "/a/deep/x/y/z", "z", T0);
        t.Make_Dir(s + "/b");
        Write(s + "/b/one", "1", T0);
        ASSERT_EQ(symlink("one", t.Path(s + "/b/link").c_str()), 0);
        ASSERT_EQ(mkfifo(t.Path(s + "/b/fifo").c_str(), 0644), 0);
        Write(s + "/e/unlisted", "e", T0);
        // More folders than a look asks ahead at one level.
        for (int i = 0; i < 40; ++i) {
            const std::string n = "/many/m" + std::to_string(i);
            t.Make_Dir(s + n);
            t.Make_Dir(d + n);
            Write(s + n + "/f", "s" + std::to_string(i), T0 + (i % 2 ? 10000 : 0));
            Write(d + n + "/f", "d" + std::to_string(i), T0);
            if (i % 5 == 0) t.Make_Dir(s + n + "/sub");
        }
    }
    // Every entry below rel: its path and kind, and a file's time and bytes.
    std::map<std::string, std::string> Snapshot(const std::string& rel)
    {
        std::map<std::string, std::string> out;
        std::function<void(const std::string&)> walk = [&](const std::string& sub) {
            for (const std::string& n : t.Names(rel + sub)) {
                const std::string p = sub + "/" + n;
                const struct stat st = Lstat(rel + p);
                // Folders and links keep the time of their making.
                std::string v = std::to_string(st.st_mode);
                if (S_ISREG(st.st_mode)) v += " " + std::to_string((long long)st.st_mtim.tv_sec) + " " + t.Get(rel + p);
                if (Is_Temp_Name(n)) v = "temp";
                out[Is_Temp_Name(n) ? sub + "/<temp>" : p] = v;
                if (S_ISDIR(st.st_mode)) walk(p);
            }
        };
        walk("");
        return out;
    }
    std::vector<wxString> Run_Looks(int looks, int copy_threads)
    {
        List_Both();
        Backup_THREAD job(&log, &holder);
        job.m_Look_Threads = looks;
        const std::vector<wxString> lines = Run_With(job, copy_threads);
        errors = job.Errors();
        return lines;
    }
    int errors = 0;
};

TEST_F(BackupAhead, ReadingAheadChangesNoLineAndNoResult)
{
    disk.m_Read_Folder = [this](const std::string& folder, size_t) {
        for (const char* r : {"src0/e", "src4/e", "src2/e"})
            if (folder == t.Path(r)) return EIO;
        return 0;
    };
    for (const int copy_threads : {0, 4}) {
        SCOPED_TRACE(copy_threads);
        const std::string tag = std::to_string(copy_threads);
        Use_Roots("src" + tag, "dst" + tag);
        Build("src" + tag, "dst" + tag);
        const std::vector<wxString> alone = Run_Looks(0, copy_threads);
        const int alone_errors = errors;
        const auto alone_tree = Snapshot("dst" + tag);

        Use_Roots("src2", "dst2");
        Build("src2", "dst2");
        std::vector<wxString> ahead = Run_Looks(8, copy_threads);
        for (wxString& l : ahead) {
            l.Replace(t.WxPath("src2"), t.WxPath("src" + tag));
            l.Replace(t.WxPath("dst2"), t.WxPath("dst" + tag));
        }
        EXPECT_EQ(ahead, alone);
        EXPECT_EQ(errors, alone_errors);
        EXPECT_EQ(Snapshot("dst2"), alone_tree);
        EXPECT_EQ(t.Get("dst2/a/dst_newer"), "dst");
        EXPECT_EQ(t.Get("dst2/many/m1/f"), "s1");
        EXPECT_EQ(t.Get("dst2/many/m2/f"), "d2");
        EXPECT_TRUE(Has(ahead, wxT("\rFolder-Reading : [") + t.WxPath("src" + tag + "/e") + wxT("] : Error (Input/output error)\n")));
        ASSERT_EQ(system(("rm -rf " + t.Path("src2") + " " + t.Path("dst2")).c_str()), 0);
    }
}

// The destination folder is swapped for another after it was read ahead and before the walk
// enters it: the walk goes by the folder it opened, so the newer file there is left alone.
TEST_F(BackupAhead, FolderSwappedAfterItsLookIsReadAgain)
{
    for (const char* d : {"d1", "d2"}) {
        t.Make_Dir(std::string("src/") + d);
        t.Make_Dir(std::string("dst/") + d);
        Write(std::string("src/") + d + "/f", "src", T0 + 10000);
    }
    // The first folder the walk enters is read by the walk, the second ahead of it.
    std::mutex m;
    std::condition_variable cv;
    std::string swapped;
    disk.m_Look_Done = [&](const std::string& path) {
        const std::string name = Last_Name(path);
        Rename("dst/" + name, "dst/old");
        t.Make_Dir("dst/" + name);
        Write("dst/" + name + "/f", "newer", T0 + 100000);
        std::lock_guard<std::mutex> lk(m);
        swapped = name;
        cv.notify_all();
    };
    // The walk goes on from the first folder once the second was read ahead and swapped.
    disk.Act(Disk_STEP::Before_Copy, [&](const std::string&) {
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return !swapped.empty(); });
    });
    const std::vector<wxString> lines = Run_Looks(2, 0);
    ASSERT_FALSE(swapped.empty());
    const std::string first = swapped == "d1" ? "d2" : "d1";
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(After_Copy(lines, From_FS(swapped + "/f")), wxString());
    EXPECT_EQ(t.Get("dst/" + swapped + "/f"), "newer");
    EXPECT_TRUE(t.Names("dst/old").empty());
    EXPECT_EQ(t.Get("dst/" + first + "/f"), "src");
}

}  // namespace

// Into an empty destination every folder below the top is still to be made: its source side
// is read ahead all the same (each folder but the first of a level, which the walk enters at
// once and reads itself).
TEST_F(BackupAhead, SourceBelowAFolderStillToBeMadeIsReadAhead)
{
    for (int a = 0; a < 4; ++a) {
        const std::string top = "src/a" + std::to_string(a);
        t.Make_Dir(top);
        for (int b = 0; b < 4; ++b) {
            const std::string sub = top + "/b" + std::to_string(b);
            t.Make_Dir(sub);
            for (int i = 0; i < 5; ++i) Write(sub + "/f" + std::to_string(i), "x", T0);
        }
    }
    std::atomic<int> looked_below{0};  // looks at a folder whose parent was still to be made
    disk.Act(Disk_STEP::Look_Ahead_Done, [&](const std::string& dst_folder) {
        if (dst_folder.find("/b") != std::string::npos) ++looked_below;
    });
    const std::vector<wxString> lines = Run_Looks(4, 4);

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), wxT(" : Ok\n")), 80 + 20);  // files and folders
    EXPECT_EQ(t.Get("dst/a3/b3/f4"), "x");
    EXPECT_EQ(looked_below.load(), 4 * 3);
}
