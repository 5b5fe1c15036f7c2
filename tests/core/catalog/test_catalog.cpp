// The catalogue database: where it lies, its rows, its runs.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fs_image.h"
#include "ops/catalog/catalog.h"
#include "test_fs.h"
#include "test_mount.h"

namespace {

int Open_Dir(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

Catalog_FILE File(const std::string& path, int64_t size, uint64_t ino)
{
    Catalog_FILE f;
    f.m_Path = path;
    f.m_Size = size;
    f.m_Mtime_Ns = 1700000000123456789LL;
    f.m_Src_Dev = 2049;
    f.m_Src_Ino = ino;
    f.m_Has_Hash = true;
    for (int i = 0; i < 16; ++i) f.m_Hash[i] = (uint8_t)(i * 17 + ino);
    return f;
}

}  // namespace

TEST(Catalog, Rows_Runs_And_Reopening)
{
    Temp_Dir t;
    t.Make_Dir("dst");
    const int fd = Open_Dir(t.Path("dst"));
    ASSERT_GE(fd, 0);
    {
        Catalog_DB none;
        EXPECT_EQ(none.Open(fd, t.Path("dst"), false), cat_No_Catalog);
        EXPECT_EQ(t.Names("dst").size(), 0u) << "a look makes nothing";
    }
    Catalog_RUN run;
    {
        Catalog_DB db;
        std::string note = "x";
        ASSERT_EQ(db.Open(fd, t.Path("dst"), true, &note), cat_Ok) << db.Error_Text();
        EXPECT_TRUE(db.Place().m_On_Destination);
        EXPECT_TRUE(note.empty());
        EXPECT_EQ(db.Place().m_Path, t.Path("dst") + "/.qlmr/catalog.sqlite");
        run.m_Start_Ns = 1000;
        run.m_Log_Path = "/log/a.log";
        ASSERT_EQ(db.Add_Run(run), cat_Ok);
        EXPECT_GT(run.m_Id, 0);

        // A name that is no valid UTF-8 and one with a NUL-free odd byte survive as bytes.
        const std::string odd = std::string("d/\xff\xfe name");
        ASSERT_EQ(db.Begin(), cat_Ok);
        Catalog_FILE a = File("a.txt", 5, 10), b = File(odd, 7, 11);
        a.m_Run = b.m_Run = run.m_Id;
        ASSERT_EQ(db.Put_File(a), cat_Ok);
        ASSERT_EQ(db.Put_File(b), cat_Ok);
        Catalog_FILE c = File("c", 0, 12);
        c.m_Has_Hash = false;
        ASSERT_EQ(db.Put_File(c), cat_Ok);
        ASSERT_EQ(db.Commit(), cat_Ok);
        // A new version replaces the row.
        a.m_Size = 6;
        ASSERT_EQ(db.Put_File(a), cat_Ok);

        Catalog_FILE got;
        ASSERT_EQ(db.Get_File(odd, got), cat_Ok);
        EXPECT_EQ(got.m_Size, 7);
        EXPECT_EQ(got.m_Mtime_Ns, 1700000000123456789LL);
        EXPECT_EQ(got.m_Src_Ino, 11u);
        EXPECT_TRUE(got.m_Has_Hash);
        EXPECT_EQ(std::memcmp(got.m_Hash, b.m_Hash, 16), 0);
        EXPECT_EQ(db.Get_File("nope", got), cat_Not_Found);
        ASSERT_EQ(db.Get_File("c", got), cat_Ok);
        EXPECT_FALSE(got.m_Has_Hash);

        std::vector<Catalog_FILE> by;
        ASSERT_EQ(db.Find_By_Source(2049, 11, by), cat_Ok);
        ASSERT_EQ(by.size(), 1u);
        EXPECT_EQ(by[0].m_Path, odd);

        EXPECT_EQ(db.Mark_Gone("c", run.m_Id), cat_Ok);
        EXPECT_EQ(db.Mark_Gone("c", run.m_Id), cat_Not_Found) << "already gone";
        EXPECT_EQ(db.Find_By_Source(2049, 12, by), cat_Ok);
        EXPECT_TRUE(by.empty()) << "a gone row is no source of a copy";
        EXPECT_EQ(db.File_Count(cat_File_Present), 2);
        EXPECT_EQ(db.File_Count(cat_File_Gone), 1);
        run.m_End_Ns = 2000;
        run.m_Files = 3;
        run.m_Bytes = 12;
        run.m_Failures = 1;
        run.m_Exit_Status = 1;
        ASSERT_EQ(db.Finish_Run(run), cat_Ok);
        Catalog_RUN later;
        later.m_Start_Ns = 3000;
        later.m_Kind = cat_Run_Verify;
        ASSERT_EQ(db.Add_Run(later), cat_Ok);
    }
    Catalog_DB db;
    ASSERT_EQ(db.Open(fd, t.Path("dst"), false), cat_Ok) << db.Error_Text();
    std::vector<std::string> paths;
    ASSERT_EQ(db.For_Each_File([&](const Catalog_FILE& f) {
        paths.push_back(f.m_Path + (f.m_State == cat_File_Gone ? "(gone)" : ""));
        return true;
    }),
              cat_Ok);
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "c(gone)", std::string("d/\xff\xfe name")}));
    Catalog_FILE a;
    ASSERT_EQ(db.Get_File("a.txt", a), cat_Ok);
    EXPECT_EQ(a.m_Size, 6);
    std::vector<Catalog_RUN> runs;
    ASSERT_EQ(db.List_Runs(runs), cat_Ok);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].m_Kind, cat_Run_Verify) << "newest first";
    EXPECT_EQ(runs[0].m_Exit_Status, -1);
    EXPECT_EQ(runs[1].m_Id, run.m_Id);
    EXPECT_EQ(runs[1].m_End_Ns, 2000);
    EXPECT_EQ(runs[1].m_Files, 3);
    EXPECT_EQ(runs[1].m_Bytes, 12);
    EXPECT_EQ(runs[1].m_Failures, 1);
    EXPECT_EQ(runs[1].m_Exit_Status, 1);
    EXPECT_EQ(runs[1].m_Log_Path, "/log/a.log");
    int64_t dropped = -1;
    ASSERT_EQ(db.Drop_Gone(&dropped), cat_Ok);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(db.File_Count(), 2);
    EXPECT_EQ(db.Check_Integrity(), cat_Ok);
    ::close(fd);
}

TEST(Catalog, Hash_Is_Xxh3_128_Of_The_Bytes)
{
    // Known value of XXH3-128 of "" (its canonical, big-endian form), and streaming in pieces
    // gives the hash of the whole.
    Catalog_HASH h;
    uint8_t d[16];
    h.Final(d);
    char hex[33];
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, "99aa06d3014798d86001c324468d497f");
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 31 + i / 7);
    Catalog_HASH whole, parts;
    whole.Add(data.data(), data.size());
    for (size_t at = 0; at < data.size(); at += 4097) parts.Add(data.data() + at, std::min<size_t>(4097, data.size() - at));
    uint8_t w[16], p[16];
    whole.Final(w);
    parts.Final(p);
    EXPECT_EQ(std::memcmp(w, p, 16), 0);
}

TEST(Catalog, Recorder_Writes_In_Batches_From_Threads)
{
    Temp_Dir t;
    t.Make_Dir("dst");
    const int fd = Open_Dir(t.Path("dst"));
    Catalog_DB db;
    ASSERT_EQ(db.Open(fd, t.Path("dst"), true), cat_Ok) << db.Error_Text();
    Catalog_RUN run;
    ASSERT_EQ(db.Add_Run(run), cat_Ok);
    {
        Catalog_RECORDER rec(db, run.m_Id, 64);
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([&rec, k] {
                for (int i = 0; i < 1000; ++i) rec.Record(File("t" + std::to_string(k) + "/" + std::to_string(i), i, i));
            });
        for (auto& th : threads) th.join();
        EXPECT_EQ(rec.Flush(), 0);
        EXPECT_EQ(rec.Failures(), 0);
    }
    EXPECT_EQ(db.File_Count(), 4000);
    Catalog_FILE f;
    ASSERT_EQ(db.Get_File("t3/999", f), cat_Ok);
    EXPECT_EQ(f.m_Run, run.m_Id);
    ::close(fd);
}

// Where the catalogue lies: on a local writable file system at the destination, in WAL mode;
// on a read-only or FUSE one under the state folder, keyed, with a DELETE journal.
TEST(Catalog, Placement_By_File_System)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    Temp_Dir t;
    t.Make_Dir("tmpfs");
    t.Make_Dir("fat");
    t.Make_Dir("state");
    Test_MOUNT m;
    const std::string why = m.Tmpfs(t.Path("tmpfs"));
    if (!why.empty()) GTEST_SKIP() << why;
    auto journal = [](const std::string& db_path) {
        struct stat st;
        return std::string(::stat((db_path + "-wal").c_str(), &st) == 0 ? "wal" : "delete");
    };
    {
        const int fd = Open_Dir(t.Path("tmpfs"));
        Catalog_DB db;
        std::string note;
        ASSERT_EQ(db.Open(fd, t.Path("tmpfs"), true, &note, Real_Disk(), t.Path("state")), cat_Ok) << db.Error_Text();
        EXPECT_TRUE(db.Place().m_On_Destination);
        EXPECT_TRUE(note.empty());
        Catalog_RUN r;
        ASSERT_EQ(db.Add_Run(r), cat_Ok);
        EXPECT_EQ(journal(t.Path("tmpfs/.qlmr/catalog.sqlite")), "wal");
        db.Close();
        // Mounted read-only now: still read from the destination.
        ASSERT_EQ(::mount(nullptr, t.Path("tmpfs").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        EXPECT_FALSE(Catalog_Local_File_System(fd));
        ASSERT_EQ(db.Open(fd, t.Path("tmpfs"), false, &note, Real_Disk(), t.Path("state")), cat_Ok) << db.Error_Text();
        EXPECT_TRUE(db.Place().m_On_Destination);
        std::vector<Catalog_RUN> runs;
        EXPECT_EQ(db.List_Runs(runs), cat_Ok);
        EXPECT_EQ(runs.size(), 1u);
        db.Close();
        ::close(fd);
    }
    m.Unmount();
    Fs_IMAGE fat;
    const std::string fat_why = fat.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("fat"));
    if (!fat_why.empty()) GTEST_SKIP() << fat_why;
    const int fd = Open_Dir(t.Path("fat"));
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Catalog_Local_File_System(fd)) << "FUSE";
    Catalog_DB db;
    EXPECT_EQ(db.Open(fd, t.Path("fat"), false, nullptr, Real_Disk(), t.Path("state")), cat_No_Catalog);
    std::string note;
    ASSERT_EQ(db.Open(fd, t.Path("fat"), true, &note, Real_Disk(), t.Path("state")), cat_Ok) << db.Error_Text();
    EXPECT_FALSE(db.Place().m_On_Destination);
    EXPECT_EQ(db.Place().m_Key.size(), 32u);
    EXPECT_EQ(note, t.Path("state") + "/catalogs/" + db.Place().m_Key + ".sqlite");
    EXPECT_EQ(db.Place().m_Key, Catalog_Key(fd, t.Path("fat"))) << "the same destination, the same key";
    Catalog_RUN r;
    ASSERT_EQ(db.Add_Run(r), cat_Ok);
    EXPECT_EQ(journal(note), "delete");
    EXPECT_EQ(t.Names("fat").size(), 0u) << "nothing written to the destination";
    db.Close();
    ::close(fd);
}
