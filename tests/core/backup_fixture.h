// The fixture of the backup tests: two root folders below a temporary folder, a tree on them,
// and the job's log lines without their time stamps.
#pragma once

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ops/listing/load_children.h"
#include "jobs/job_queue.h"
#include "jobs/proc_space.h"
#include "model/compare_settings.h"
#include "model/dtree_holder.h"
#include "model/dtree_item.h"
#include "ops/backup/backup.h"
#include "ops/backup/backup_parts.h"
#include "ops/disk/dest_place.h"
#include "fault_disk.h"
#include "ops/disk/dir_enum.h"
#include "ops/compare/file_compare.h"
#include "util/commit_file.h"
#include "util/fs_names.h"
#include "step_disk.h"
#include "test_fs.h"


namespace {

constexpr int64_t T0 = 1600000000000;  // a fixed time in milliseconds

class Backup_Base : public ::testing::Test {
protected:
    void SetUp() override
    {
        Use_Roots("src", "dst");
        g_DeadBand_Sec = 2;
        g_Case_Sensitive = 0;
    }
    // A fresh tree on two new root folders below the test folder.
    void Use_Roots(const std::string& src, const std::string& dst)
    {
        t.Make_Dir(src);
        t.Make_Dir(dst);
        holder.Replace(std::make_unique<DualTreeCtl_ROOT>());
        root = holder.Root();
        root->m_Name[0] = t.WxPath(src);
        root->m_Name[1] = t.WxPath(dst);
        root->m_Exist[0] = root->m_Exist[1] = 1;
    }
    void TearDown() override
    {
        g_DeadBand_Sec = 2;
        g_Case_Sensitive = 0;
    }

    void Write(const std::string& rel, const std::string& content, int64_t mtime_ms = -1)
    {
        int fd = open(t.Path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << rel;
        ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
        close(fd);
        if (mtime_ms != -1) t.Set_Time(rel, mtime_ms);
    }
    std::string Read(const std::string& rel)
    {
        int fd = open(t.Path(rel).c_str(), O_RDONLY);
        if (fd < 0) return "<missing>";
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)n);
        close(fd);
        return s;
    }
    bool Exists(const std::string& rel)
    {
        struct stat st;
        return lstat(t.Path(rel).c_str(), &st) == 0;
    }
    // Lists one side of a folder of the tree (the root when rel is empty).
    DualTreeCtl_NODE* List(const std::string& rel, int side)
    {
        DualTreeBASE_ItemNODE* node = root;
        size_t pos = 0;
        while (pos < rel.size()) {
            size_t slash = rel.find('/', pos);
            if (slash == std::string::npos) slash = rel.size();
            auto* child = node->Find_Child_AnySide(true, From_FS(rel.substr(pos, slash - pos)));
            EXPECT_NE(child, nullptr) << rel;
            if (!child) return nullptr;
            node = static_cast<DualTreeBASE_ItemNODE*>(child);
            pos = slash + 1;
        }
        Proc_SPACE proc(nullptr, side);
        proc.Set_Disk(&disk);
        Load_Children(proc, node);
        return Ctl_Node(node);
    }
    void List_Both(const std::string& rel = "")
    {
        List(rel, 0);
        List(rel, 1);
    }
    // Runs a backup in a child process whose open-file limit is fd_limit; the child's exit
    // status says whether ok(job) held afterwards (0), or 3 when the limit could not be set.
    int Run_In_Child_With_Fd_Limit(rlim_t fd_limit, int copy_threads, const std::function<bool(Backup_THREAD&)>& ok)
    {
        const pid_t pid = fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            const struct rlimit few = {fd_limit, fd_limit};
            if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
            Backup_THREAD job(&log, &holder);
            job.Set_Disk(&disk);
            job.m_Copy_Threads = copy_threads;
            job.Entry();
            _exit(ok(job) ? 0 : 4);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    DualTreeBASE_ITEM* Entry_Of(const std::string& name, bool is_node)
    {
        return root->Find_Child_AnySide(is_node, From_FS(name));
    }
    // Runs the job on this thread (with the test's disk, unless the job has its own); returns
    // its log lines without time stamps.
    std::vector<wxString> Run(Backup_THREAD* job = nullptr)
    {
        Backup_THREAD local(&log, &holder);
        Backup_THREAD& run = job ? *job : local;
        if (&run.Disk() == &Real_Disk()) run.Set_Disk(&disk);
        run.Entry();
        std::vector<wxString> lines;
        for (const wxString& l : log.Lines()) lines.push_back(Unstamp(l));
        return lines;
    }
    static bool Has(const std::vector<wxString>& lines, const wxString& text)
    {
        for (const wxString& l : lines)
            if (l == text) return true;
        return false;
    }
    // Temporary files of ours left anywhere below the test folder.
    std::vector<std::string> Leftovers()
    {
        static std::vector<std::string>* found;
        std::vector<std::string> out;
        found = &out;
        nftw(t.Path().c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
            if (std::string(p).find(".qlmr-tmp-") != std::string::npos) found->push_back(p);
            return 0;
        }, 16, FTW_PHYS);
        return out;
    }
    struct stat Lstat(const std::string& rel)
    {
        struct stat st{};
        lstat(t.Path(rel).c_str(), &st);
        return st;
    }

    // Runs a job with the given copying threads; the lines it logged, without stamps.
    std::vector<wxString> Run_With(Backup_THREAD& job, int threads)
    {
        job.m_Copy_Threads = threads;
        const size_t first = log.Lines().size();
        std::vector<wxString> all = Run(&job);
        return std::vector<wxString>(all.begin() + (long)first, all.end());
    }
    // The line that follows the copy line of rel (empty when there is none).
    static wxString After_Copy(const std::vector<wxString>& lines, const wxString& rel, size_t skip = 1)
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == wxT("\r<SRC>[") + rel + wxT("]\n          ===> <DST>[") + rel + wxT("]"))
                return i + skip < lines.size() ? lines[i + skip] : wxString();
        return wxString();
    }
    static int Count_Starting(const std::vector<wxString>& lines, const wxString& start)
    {
        int n = 0;
        for (const wxString& l : lines) n += l.StartsWith(start) ? 1 : 0;
        return n;
    }
    void Rename(const std::string& from, const std::string& to)
    {
        ASSERT_EQ(rename(t.Path(from).c_str(), t.Path(to).c_str()), 0) << from;
    }
    void Link(const std::string& target_rel, const std::string& at)
    {
        ASSERT_EQ(symlink(t.Path(target_rel).c_str(), t.Path(at).c_str()), 0) << at;
    }

    Temp_Dir t;
    // The disk of every run of the test: faults and steps are set on it.
    Fault_DISK disk;
    DualTree_HOLDER holder;
    DualTreeCtl_ROOT* root = nullptr;
    Log_RECORDER log;
};

}  // namespace
