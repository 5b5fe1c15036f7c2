// The verify job: content read back and checked against the record and the source.
#include <atomic>
#include <climits>
#include <dirent.h>
#include <functional>
#include <map>

#include "backup_fixture.h"
#include "ops/catalog/catalog.h"
#include "ops/disk/read_ahead.h"
#include "ops/verify/verify.h"
#include <sys/mman.h>
#include <sys/syscall.h>

namespace {

// A catalogue in memory: what a verify asks of the destination's.
class Memory_CATALOG : public Verify_CATALOG {
public:
    std::map<std::string, Verify_ROW> m_Rows;
    std::vector<std::string> m_Gone, m_Forgot;
    int m_Runs_Begun = 0, m_Runs_Ended = 0, m_Last_Failures = -1, m_Last_Status = -1;

    void Add(const std::string& path, const std::string& content, const struct stat& st)
    {
        Verify_ROW r;
        r.m_Path = path;
        r.m_Size = content.size();
        r.m_Mtime_Ns = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        r.m_Has_Hash = true;
        r.m_Hash = Hash_Bytes(content.data(), content.size());
        m_Rows[path] = r;
    }
    int Rows(std::vector<Verify_ROW>& out) override
    {
        for (const auto& kv : m_Rows) out.push_back(kv.second);
        return 0;
    }
    int Record(const Verify_ROW& row, uint64_t, uint64_t) override
    {
        m_Rows[row.m_Path] = row;
        return 0;
    }
    int Gone(const std::string& path, bool forget) override
    {
        (forget ? m_Forgot : m_Gone).push_back(path);
        if (forget) m_Rows.erase(path);
        return 0;
    }
    int Begin_Run(int64_t) override
    {
        ++m_Runs_Begun;
        return 0;
    }
    int End_Run(int64_t, int64_t, int64_t, int failures, int status, const std::string&) override
    {
        ++m_Runs_Ended;
        m_Last_Failures = failures;
        m_Last_Status = status;
        return 0;
    }
};

class Verify_Test : public Backup_Base {
protected:
    // A copy of rel made by hand, as a backup leaves it: same bytes, same time.
    void Pair(const std::string& rel, const std::string& content)
    {
        Write("src/" + rel, content, T0);
        Write("dst/" + rel, content, T0);
    }
    // One byte of the copy changed, its size and time put back as they were.
    void Corrupt(const std::string& rel)
    {
        const std::string path = t.Path("dst/" + rel);
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        char c;
        ASSERT_EQ(pread(fd == -1 ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC), &c, 1, 0), 1);
        c ^= 0x20;
        ASSERT_EQ(pwrite(fd, &c, 1, 0), 1);
        close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // kernel: the kernel's own disk (large files are then hashed from their mapped pages).
    std::vector<wxString> Run_Verify(Verify_THREAD& job, bool kernel = false)
    {
        job.Set_Disk(kernel ? nullptr : &disk);
        const size_t first = log.Lines().size();
        job.Entry();
        const std::vector<wxString>& all = log.Lines();
        std::vector<wxString> lines;
        for (size_t i = first; i < all.size(); ++i) lines.push_back(Unstamp(all[i]));
        return lines;
    }
    static int Count_Containing(const std::vector<wxString>& lines, const wxString& part)
    {
        int n = 0;
        for (const wxString& l : lines) n += l.Contains(part) ? 1 : 0;
        return n;
    }
};

// A corrupted byte in a copy whose size and time say nothing changed: found by comparing with
// the source, reported with its reason, counted as a failure; the next backup replaces the copy.
TEST_F(Verify_Test, Corrupt_Byte_Found_Against_Source_And_Repaired_By_Next_Backup)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Use_Roots("src" + std::to_string(threads), "dst" + std::to_string(threads));
        const std::string s = "src" + std::to_string(threads) + "/", d = "dst" + std::to_string(threads) + "/";
        t.Make_Dir(s + "sub");
        t.Make_Dir(d + "sub");
        for (const char* rel : {"a.txt", "sub/b.txt", "sub/c.txt"}) {
            Write(s + rel, std::string("content of ") + rel, T0);
            Write(d + rel, std::string("content of ") + rel, T0);
        }
        Write(s + "newer.txt", "source changed", T0 + 60000);  // size and time differ: not compared
        Write(d + "newer.txt", "old", T0);
        const std::string path = t.Path(d + "sub/b.txt");
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        {
            const int fd = open(path.c_str(), O_WRONLY);
            ASSERT_EQ(pwrite(fd, "C", 1, 0), 1);
            close(fd);
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        Verify_OPTIONS o;
        o.m_Against_Source = true;
        o.m_Use_Catalog = false;  // whatever the backup below records
        o.m_Threads = threads;
        Verify_THREAD job(&log, &holder, o);
        const std::vector<wxString> lines = Run_Verify(job);
        EXPECT_FALSE(job.Could_Not_Start());
        EXPECT_EQ(job.Errors(), 1);
        EXPECT_EQ(job.Counts().m_N[vo_Corrupt], 1);
        EXPECT_EQ(job.Counts().m_N[vo_Intact], 2);
        EXPECT_EQ(job.Counts().m_Files, 3);  // newer.txt is the backup's business, not read
        EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("破損: <DST>[sub/b.txt] サイズと時刻はコピー元と同じで、内容が違います")), 1);
        EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("修復予定: <DST>[sub/b.txt]")), 1);
        EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("\r検証の結果: 3 ファイル")), 1);
        // The next backup, by its own rule, puts the source's content back.
        List_Both();
        Backup_THREAD backup(&log, &holder);
        Run(&backup);
        EXPECT_EQ(backup.Errors(), 0);
        EXPECT_EQ(Read(d + "sub/b.txt"), "content of sub/b.txt");
        EXPECT_EQ(Read(d + "a.txt"), "content of a.txt");
        // And a verify afterwards finds everything whole.
        Verify_THREAD again(&log, &holder, o);
        Run_Verify(again);
        EXPECT_EQ(again.Errors(), 0);
        EXPECT_EQ(again.Counts().m_N[vo_Corrupt], 0);
        EXPECT_EQ(again.Counts().m_N[vo_Intact], 4);
    }
}

// The source changed under an unchanged size and time while the copy is still what its record
// says: the difference is told and counted, but the copy, the one known to be good, keeps its
// time, so the next backup does not replace it with the source's bytes.
TEST_F(Verify_Test, Source_Differs_From_A_Copy_Its_Record_Confirms)
{
    Memory_CATALOG cat;
    Pair("kept.txt", "the bytes as copied");
    cat.Add("kept.txt", "the bytes as copied", Lstat("dst/kept.txt"));
    Pair("rot.txt", "a copy gone bad");
    cat.Add("rot.txt", "a copy gone bad", Lstat("dst/rot.txt"));
    Corrupt("rot.txt");
    // One byte of the source changed, its size and time put back.
    {
        const std::string path = t.Path("src/kept.txt");
        const struct stat before = Lstat("src/kept.txt");
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "T", 1, 0), 1);
        close(fd);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    const struct stat kept_before = Lstat("dst/kept.txt");
    Verify_OPTIONS o;
    o.m_Against_Source = true;
    Verify_THREAD job(&log, &holder, o, &cat);
    const std::vector<wxString> lines = Run_Verify(job);
    EXPECT_EQ(job.Counts().m_N[vo_Corrupt], 2);
    EXPECT_EQ(job.Errors(), 2);
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("修復予定: <DST>[kept.txt]")), 0);
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("修復予定: <DST>[rot.txt]")), 1);
    const struct stat kept_after = Lstat("dst/kept.txt");
    EXPECT_EQ(kept_after.st_mtim.tv_sec, kept_before.st_mtim.tv_sec);
    EXPECT_EQ(kept_after.st_mtim.tv_nsec, kept_before.st_mtim.tv_nsec);
    EXPECT_EQ(Read("dst/kept.txt"), "the bytes as copied");
}

// A corrupt copy deeper than a path can name: its source is found folder by folder, so the
// copy is marked for the next backup.
TEST_F(Verify_Test, Corrupt_Copy_Deeper_Than_A_Path_Is_Marked)
{
    const std::string name(200, 'n');
    std::string rel;
    int fd[2] = {open(t.Path("src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                 open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_GE(fd[0], 0);
    ASSERT_GE(fd[1], 0);
    for (int i = 0; i < 25; ++i) {
        for (int& f : fd) {
            ASSERT_EQ(mkdirat(f, name.c_str(), 0755), 0);
            const int sub = openat(f, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(f);
            ASSERT_GE(f = sub, 0);
        }
        rel += name + "/";
    }
    rel += "deep.txt";
    ASSERT_GT(rel.size(), (size_t)PATH_MAX);
    const struct timespec times[2] = {{T0 / 1000, 0}, {T0 / 1000, 0}};
    for (int side = 0; side < 2; ++side) {
        const int f = openat(fd[side], "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(write(f, side ? "Deep" : "deep", 4), 4);  // the copy's first byte gone bad
        ASSERT_EQ(futimens(f, times), 0);
        close(f);
    }
    struct stat st;
    ASSERT_EQ(fstatat(fd[1], "deep.txt", &st, 0), 0);
    Memory_CATALOG cat;
    cat.Add(rel, "deep", st);
    Verify_THREAD job(&log, &holder, Verify_OPTIONS(), &cat);
    const std::vector<wxString> lines = Run_Verify(job);
    EXPECT_EQ(job.Counts().m_N[vo_Corrupt], 1);
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("修復予定: <DST>[")), 1);
    struct stat after;
    ASSERT_EQ(fstatat(fd[1], "deep.txt", &after, 0), 0);
    EXPECT_LT(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
    close(fd[0]);
    close(fd[1]);
    // Too deep for a removal by paths: taken down folder by folder.
    std::function<void(int, const char*)> remove_at = [&](int parent, const char* n) {
        const int dfd = openat(parent, n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) {
            unlinkat(parent, n, 0);
            return;
        }
        DIR* d = fdopendir(dup(dfd));
        std::vector<std::string> names;
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        if (d) closedir(d);
        for (const std::string& c : names) remove_at(dfd, c.c_str());
        close(dfd);
        unlinkat(parent, n, AT_REMOVEDIR);
    };
    for (int side = 0; side < 2; ++side) {
        const int top = open(t.Path(side ? "dst" : "src").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        remove_at(top, name.c_str());
        close(top);
    }
}

// Every outcome against a catalogue, counted as its kind; only corrupt, missing and
// unreadable fail; a file gone from both sides does not count.
TEST_F(Verify_Test, Outcomes_Against_The_Catalogue)
{
    Memory_CATALOG cat;
    auto Recorded = [&](const std::string& rel, const std::string& content) {
        Pair(rel, content);
        cat.Add(rel, content, Lstat("dst/" + rel));
    };
    Recorded("intact.txt", "whole");
    Recorded("corrupt.txt", "disk rot here");
    Corrupt("corrupt.txt");
    Recorded("changed.txt", "was this");
    Write("dst/changed.txt", "written after the backup", T0 + 5000);
    Recorded("missing.txt", "gone from the copy");
    unlink(t.Path("dst/missing.txt").c_str());
    Recorded("both.txt", "gone from both");
    unlink(t.Path("dst/both.txt").c_str());
    unlink(t.Path("src/both.txt").c_str());
    Recorded("bad.txt", "cannot be read");
    Pair("new.txt", "copied before the catalogue");
    // The destination's bad.txt fails every read.
    std::atomic<int> bad_fd{-1};
    disk.m_Open_At = [&](int dir, const char* name, int flags, mode_t mode) {
        const int fd = ::openat(dir, name, flags, mode);
        if (fd >= 0 && std::string(name) == "bad.txt") {
            struct stat st;
            if (fstat(fd, &st) == 0 && st.st_ino == Lstat("dst/bad.txt").st_ino) bad_fd = fd;
        }
        return fd;
    };
    disk.m_Close = [&](int fd) {
        int expected = fd;
        bad_fd.compare_exchange_strong(expected, -1);  // the number goes to the next file
        return ::close(fd);
    };
    disk.m_Read = [&](int fd, void* buf, size_t n, off_t at) -> ssize_t {
        if (fd == bad_fd.load()) return Fault_DISK::Fail(EIO);
        return ::pread(fd, buf, n, at);
    };
    Verify_OPTIONS o;
    o.m_Threads = 2;
    Verify_THREAD job(&log, &holder, o, &cat);
    const std::vector<wxString> lines = Run_Verify(job);
    const Verify_COUNTS& c = job.Counts();
    EXPECT_EQ(c.m_N[vo_Intact], 1);
    EXPECT_EQ(c.m_N[vo_Corrupt], 1);
    EXPECT_EQ(c.m_N[vo_Changed], 1);
    EXPECT_EQ(c.m_N[vo_Missing], 1);
    EXPECT_EQ(c.m_N[vo_Unreadable], 1);
    EXPECT_EQ(c.m_N[vo_Not_Recorded], 1);
    EXPECT_EQ(c.m_Removed_Both, 1);
    EXPECT_EQ(job.Errors(), 3);
    for (const char* line : {"破損: <DST>[corrupt.txt] サイズと時刻は記録と同じで、内容が違います",
                             "変更: <DST>[changed.txt] サイズか時刻が記録と違います", "欠落: <DST>[missing.txt]",
                             "読込不可: <DST>[bad.txt]", "未記録: <DST>[new.txt]"})
        EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8(line)), 1) << line;
    EXPECT_EQ(Count_Containing(lines, wxT("intact.txt")), 0);  // intact: no line
    EXPECT_EQ(Count_Containing(lines, wxT("both.txt")), 0);
    EXPECT_EQ(cat.m_Runs_Begun, 1);
    EXPECT_EQ(cat.m_Runs_Ended, 1);
    EXPECT_EQ(cat.m_Last_Failures, 3);
    EXPECT_EQ(cat.m_Last_Status, 1);
    // The corrupt copy, whose source is as it was, is replaced by the next backup.
    disk.m_Read = nullptr;
    List_Both();
    Run();
    EXPECT_EQ(Read("dst/corrupt.txt"), "disk rot here");
}

// --record makes a baseline of what the catalogue lacks; --forget-missing drops the rows of
// files that are gone.
TEST_F(Verify_Test, Record_And_Forget_Missing)
{
    Memory_CATALOG cat;
    Pair("old.txt", "backed up before the catalogue");
    Pair("gone.txt", "recorded, then removed");
    cat.Add("gone.txt", "recorded, then removed", Lstat("dst/gone.txt"));
    unlink(t.Path("dst/gone.txt").c_str());
    Verify_OPTIONS o;
    o.m_Record = true;
    o.m_Forget_Missing = true;
    Verify_THREAD job(&log, &holder, o, &cat);
    Run_Verify(job);
    EXPECT_EQ(job.Counts().m_N[vo_Recorded], 1);
    EXPECT_EQ(job.Counts().m_N[vo_Missing], 1);
    EXPECT_EQ(job.Counts().m_Forgotten, 1);
    ASSERT_EQ(cat.m_Rows.count("old.txt"), 1u);
    EXPECT_EQ(cat.m_Rows.count("gone.txt"), 0u);
    const std::string content = "backed up before the catalogue";
    EXPECT_TRUE(cat.m_Rows["old.txt"].m_Hash == Hash_Bytes(content.data(), content.size()));
    EXPECT_EQ(cat.m_Rows["old.txt"].m_Size, content.size());
    // The baseline holds: the next verify finds the file intact, the gone row no longer asked for.
    Verify_THREAD again(&log, &holder, Verify_OPTIONS(), &cat);
    Run_Verify(again);
    EXPECT_EQ(again.Counts().m_N[vo_Intact], 1);
    EXPECT_EQ(again.Errors(), 0);
}

// Nothing to verify by (no catalogue, no source comparison), or a destination in use by
// another run: the job cannot start.
TEST_F(Verify_Test, Cannot_Start)
{
    Pair("a.txt", "x");
    Verify_THREAD job(&log, &holder, Verify_OPTIONS());
    Run_Verify(job);
    EXPECT_TRUE(job.Could_Not_Start());
    EXPECT_TRUE(job.Was_Aborted());

    Held_ROOT other;
    ASSERT_EQ(other.Open(t.WxPath("dst")), 0);
    ASSERT_EQ(other.Lock(), 0);
    Verify_OPTIONS o;
    o.m_Against_Source = true;
    Verify_THREAD busy(&log, &holder, o);
    const std::vector<wxString> lines = Run_Verify(busy);
    EXPECT_TRUE(busy.Could_Not_Start());
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("別のバックアップか削除が使用中です")), 1);
}

// The progress counts bytes as the backup's does: all of them once the job is done.
TEST_F(Verify_Test, Progress_In_Bytes)
{
    Pair("a.bin", std::string(300000, 'a'));
    Pair("b.bin", std::string(5000, 'b'));
    Verify_OPTIONS o;
    o.m_Against_Source = true;
    Verify_THREAD job(&log, &holder, o);
    Run_Verify(job);
    const Progress_SNAPSHOT s = job.m_Progress.Snapshot();
    EXPECT_EQ(s.m_Kind, k_Job_Verify);
    EXPECT_EQ(s.m_Bytes_Total, 305000);
    EXPECT_EQ(s.m_Bytes_Done, 305000);
    EXPECT_EQ(s.m_Files_Done, 2);
    EXPECT_EQ(Progress_Percent(s), 100);
}

}  // namespace

namespace {

// The destination's own catalogue: --record makes it and records a baseline; a later verify
// finds a corrupted byte by the recorded hash alone; both runs are in its history.
TEST_F(Verify_Test, Baseline_In_The_Destination_Catalogue_Then_Corrupt_Byte)
{
    Pair("a.txt", "alpha");
    t.Make_Dir("src/d");
    t.Make_Dir("dst/d");
    Pair("d/b.txt", "bravo bravo");
    Verify_OPTIONS o;
    o.m_Record = true;
    Verify_THREAD first(&log, &holder, o);
    Run_Verify(first);
    EXPECT_EQ(first.Counts().m_N[vo_Recorded], 2);
    EXPECT_EQ(first.Errors(), 0);
    struct stat st;
    ASSERT_EQ(lstat(t.Path("dst/.qlmr/catalog.sqlite").c_str(), &st), 0);

    Corrupt("d/b.txt");
    Verify_THREAD second(&log, &holder, Verify_OPTIONS());
    const std::vector<wxString> lines = Run_Verify(second);
    EXPECT_EQ(second.Counts().m_N[vo_Corrupt], 1);
    EXPECT_EQ(second.Counts().m_N[vo_Intact], 1);
    EXPECT_EQ(second.Errors(), 1);
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("破損: <DST>[d/b.txt]")), 1);

    Held_ROOT dst;
    ASSERT_EQ(dst.Open(t.WxPath("dst")), 0);
    Catalog_DB db;
    ASSERT_EQ(db.Open(dst.Fd(), dst.Path(), false), 0);
    std::vector<Catalog_RUN> runs;
    ASSERT_EQ(db.List_Runs(runs), 0);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].m_Kind, cat_Run_Verify);
    EXPECT_EQ(runs[0].m_Failures, 1);
    EXPECT_EQ(runs[0].m_Exit_Status, 1);
    EXPECT_EQ(runs[1].m_Exit_Status, 0);
    EXPECT_EQ(runs[1].m_Files, 2);
    EXPECT_EQ(db.Check_Integrity(), 0);
}

}  // namespace

namespace {

// A large file is hashed from its mapped pages on the kernel's disk, and read through the
// run's disk otherwise: the same hash either way, a byte changed found, a read that fails
// part-way an unreadable file. Sizes on and off the windows' bounds.
TEST_F(Verify_Test, Large_File_Hashed_From_Its_Pages)
{
    for (size_t size : {(size_t)(9 << 20) + 123, (size_t)(64 << 20), (size_t)(70 << 20) + 5}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = (char)(i * 7 + i / 4096);
        Pair("big.bin", content);
        Memory_CATALOG cat;
        cat.Add("big.bin", content, Lstat("dst/big.bin"));
        for (bool kernel : {true, false}) {
            Verify_THREAD whole(&log, &holder, Verify_OPTIONS(), &cat);
            Run_Verify(whole, kernel);
            EXPECT_EQ(whole.Counts().m_N[vo_Intact], 1) << kernel;
            EXPECT_EQ(whole.Counts().m_Bytes, (int64_t)size) << kernel;
        }

        disk.m_Read = [&](int fd, void* buf, size_t n, off_t at) -> ssize_t {
            if (at >= (off_t)(5 << 20)) return Fault_DISK::Fail(EIO);
            return ::pread(fd, buf, n, at);
        };
        Verify_THREAD bad(&log, &holder, Verify_OPTIONS(), &cat);
        Run_Verify(bad);
        disk.m_Read = nullptr;
        EXPECT_EQ(bad.Counts().m_N[vo_Unreadable], 1);
        EXPECT_EQ(bad.Errors(), 1);

        // Marked for the next backup afterwards: the last case.
        Corrupt("big.bin");
        Verify_THREAD rot(&log, &holder, Verify_OPTIONS(), &cat);
        Run_Verify(rot, true);
        EXPECT_EQ(rot.Counts().m_N[vo_Corrupt], 1);

    }
}

}  // namespace

namespace {

// A folder that cannot be opened is one failure with its line; what the catalogue recorded in
// it is not called missing. Its sibling folders are verified as usual.
TEST_F(Verify_Test, Folder_That_Cannot_Be_Opened)
{
    Memory_CATALOG cat;
    for (const char* d : {"locked", "open"}) {
        t.Make_Dir(std::string("src/") + d);
        t.Make_Dir(std::string("dst/") + d);
        for (int i = 0; i < 3; ++i) {
            const std::string rel = std::string(d) + "/f" + std::to_string(i);
            Pair(rel, "x" + rel);
            cat.Add(rel, "x" + rel, Lstat("dst/" + rel));
        }
    }
    disk.m_Open_At = [&](int dir, const char* name, int flags, mode_t mode) {
        if (std::string(name) == "locked" && (flags & O_DIRECTORY)) return Fault_DISK::Fail(EACCES);
        return ::openat(dir, name, flags, mode);
    };
    Verify_THREAD job(&log, &holder, Verify_OPTIONS(), &cat);
    const std::vector<wxString> lines = Run_Verify(job);
    EXPECT_EQ(job.Counts().m_N[vo_Intact], 3);
    EXPECT_EQ(job.Counts().m_N[vo_Missing], 0);
    EXPECT_EQ(job.Counts().m_Folder_Errors, 1);
    EXPECT_EQ(job.Errors(), 1);
    EXPECT_EQ(Count_Containing(lines, wxT("locked")), 1);
}

}  // namespace

namespace {

// A folder of many folders within a small descriptor limit: each folder is opened when its
// turn comes, so the walk never holds more than the way down.
TEST_F(Verify_Test, Many_Folders_Within_A_Small_Descriptor_Limit)
{
    for (int i = 0; i < 200; ++i) {
        const std::string d = "d" + std::to_string(i);
        t.Make_Dir("src/" + d);
        t.Make_Dir("dst/" + d);
        Pair(d + "/f", "content " + d);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const struct rlimit few = {64, 64};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(3);
        Verify_OPTIONS o;
        o.m_Against_Source = true;
        o.m_Use_Catalog = false;
        o.m_Threads = 2;
        Verify_THREAD job(nullptr, &holder, o);
        job.Entry();
        _exit(job.Errors() == 0 && job.Counts().m_N[vo_Intact] == 200 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// The readers follow the walks' rule: the policy's threads, one where a side's disk seeks
// (the source counts only when it is read).
TEST_F(Verify_Test, Readers_By_The_Walks_Rule)
{
    Pair("a.txt", "a");
    const struct {
        int threads, seeks;
        bool against_source;
        int readers;
    } cases[] = {{3, 0, true, 3}, {3, 1, false, 1}, {3, 1, true, 1}, {5, 0, false, 5}};
    for (const auto& c : cases) {
        Read_Ahead_POLICY policy;
        policy.m_Threads = c.threads;
        policy.m_Seeks = c.seeks;
        Verify_OPTIONS o;
        o.m_Against_Source = c.against_source;
        o.m_Record = true;
        Verify_THREAD job(&log, &holder, o);
        job.Set_Policy(&policy);
        Run_Verify(job);
        EXPECT_EQ(job.Readers(), c.readers) << c.threads << " " << c.seeks;
    }
}

// --nice: the calling thread at idle I/O priority and at least nice 10.
TEST(Verify_Nice, Idle_Io_Priority_And_Nice_Of_The_Thread)
{
    int io = -1, nice_value = -100, r = -1;
    std::thread([&] {
        r = Set_Idle_Priority();
        io = (int)syscall(SYS_ioprio_get, 1, 0);
        errno = 0;
        nice_value = getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid));
    }).join();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(io >> 13, 3);  // IOPRIO_CLASS_IDLE
    EXPECT_EQ(nice_value, std::max(10, getpriority(PRIO_PROCESS, 0)));
    // This thread is left as it was.
    EXPECT_NE((int)syscall(SYS_ioprio_get, 1, 0) >> 13, 3);
}

}  // namespace

namespace {

// A stop ends the file being read between two of its reads: no outcome for it, no failure,
// the summary says it stopped; the catalogue records the run as not finished well.
TEST_F(Verify_Test, Stop_Ends_The_File_In_Hand)
{
    Memory_CATALOG cat;
    const std::string content(3 << 20, 'z');
    Pair("big.bin", content);
    cat.Add("big.bin", content, Lstat("dst/big.bin"));
    Verify_THREAD job(&log, &holder, Verify_OPTIONS(), &cat);
    std::atomic<int> reads{0};
    disk.m_Read = [&](int fd, void* buf, size_t n, off_t at) -> ssize_t {
        if (reads++ == 0) job.m_Go_On = 0;  // the user stops it during the first read
        return ::pread(fd, buf, n, at);
    };
    const std::vector<wxString> lines = Run_Verify(job);
    EXPECT_LT(reads.load(), 3);
    EXPECT_EQ(job.Errors(), 0);
    for (int k = 0; k < vo_Count; ++k) EXPECT_EQ(job.Counts().m_N[k], 0) << k;
    EXPECT_EQ(Count_Containing(lines, wxString::FromUTF8("\r検証の結果: 中止 · ")), 1);
    EXPECT_EQ(cat.m_Last_Status, 2);
}

}  // namespace

namespace {

// Pages of a mapping whose file was cut short fault when touched: the hash says it failed
// and the program goes on. Whole pages hash as the bytes do.
TEST(Verify_Mapped, Fault_While_Hashing_Is_A_Failure_Not_A_Crash)
{
    Temp_Dir t;
    const std::string path = t.Path("f");
    const std::string content(3 * 4096, 'q');
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), (ssize_t)content.size());
    void* p = ::mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    Content_HASH h{};
    ASSERT_TRUE(Hash_Mapped_Bytes(p, content.size(), &h));
    EXPECT_TRUE(h == Hash_Bytes(content.data(), content.size()));
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    EXPECT_FALSE(Hash_Mapped_Bytes(p, content.size(), &h));
    EXPECT_FALSE(Hash_Mapped_Bytes(p, content.size(), &h));  // and again: the guard holds
    ::munmap(p, content.size());
    ::close(fd);
}

}  // namespace
