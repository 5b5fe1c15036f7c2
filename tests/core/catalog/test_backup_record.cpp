// What a backup records in its destination's catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "backup_fixture.h"
#include "ops/catalog/catalog.h"

namespace {

class Backup_Record : public Backup_Base {
protected:
    std::string Hash_Of(const std::string& rel)
    {
        const std::string bytes = Read(rel);
        Catalog_HASH h;
        h.Add(bytes.data(), bytes.size());
        uint8_t d[16];
        h.Final(d);
        return std::string(reinterpret_cast<char*>(d), 16);
    }
    // The catalogue's rows by path, and its runs (newest first).
    std::map<std::string, Catalog_FILE> Rows(std::vector<Catalog_RUN>* runs = nullptr)
    {
        std::map<std::string, Catalog_FILE> out;
        const int fd = ::open(t.Path("dst").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Catalog_DB db;
        EXPECT_EQ(db.Open(fd, t.Path("dst"), false), cat_Ok) << db.Error_Text();
        db.For_Each_File([&](const Catalog_FILE& f) {
            out[f.m_Path] = f;
            return true;
        });
        if (runs) db.List_Runs(*runs);
        db.Close();
        ::close(fd);
        return out;
    }
};

// Every copied file gets a row: its size, the time set on the copy, the source's identity, and
// the hash of the bytes copied: a small file's through the buffer, a big one's read back from
// the copy behind the kernel's copy, a sparse one's with its holes as zeros. Links get none.
TEST_F(Backup_Record, EachCopiedFileIsRecordedWithTheHashOfItsBytes)
{
    for (int threads : {0, 4}) {
        SCOPED_TRACE(threads);
        const std::string tag = std::to_string(threads);
        Use_Roots("src" + tag, "dst");
        Write("src" + tag + "/a.txt", "hello", T0);
        t.Make_Dir("src" + tag + "/sub");
        std::string big(6 << 20, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 + i / 4093);
        Write("src" + tag + "/sub/big", big, T0);
        {
            // 8 MiB: a hole, then data, then a hole at the end.
            const int fd = ::open(t.Path("src" + tag + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, "data", 4, 5 << 20), 4);
            ASSERT_EQ(::ftruncate(fd, 8 << 20), 0);
            ::close(fd);
        }
        Link("a.txt", "src" + tag + "/link");
        List_Both();
        Backup_THREAD job(&log, &holder);
        Run_With(job, threads);
        ASSERT_EQ(job.Errors(), 0);

        std::vector<Catalog_RUN> runs;
        const auto rows = Rows(&runs);
        ASSERT_EQ(rows.size(), 3u);
        int64_t bytes = 0;
        for (const char* rel : {"a.txt", "sub/big", "sparse"}) {
            SCOPED_TRACE(rel);
            ASSERT_EQ(rows.count(rel), 1u);
            const Catalog_FILE& f = rows.at(rel);
            struct stat src, dst;
            ASSERT_EQ(::lstat(t.Path("src" + tag + "/" + rel).c_str(), &src), 0);
            ASSERT_EQ(::lstat(t.Path(std::string("dst/") + rel).c_str(), &dst), 0);
            EXPECT_EQ(f.m_Size, dst.st_size);
            EXPECT_EQ(f.m_Mtime_Ns, (int64_t)dst.st_mtim.tv_sec * 1000000000LL + dst.st_mtim.tv_nsec);
            EXPECT_EQ(f.m_Src_Ino, (uint64_t)src.st_ino);
            EXPECT_EQ(f.m_Src_Dev, (uint64_t)src.st_dev);
            EXPECT_EQ(f.m_State, cat_File_Present);
            ASSERT_TRUE(f.m_Has_Hash);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.m_Hash), 16), Hash_Of(std::string("dst/") + rel));
            bytes += dst.st_size;
        }
        ASSERT_GE(runs.size(), 1u);
        EXPECT_EQ(runs[0].m_Kind, cat_Run_Backup);
        EXPECT_EQ(runs[0].m_Exit_Status, 0);
        EXPECT_EQ(runs[0].m_Files, 3);
        EXPECT_EQ(runs[0].m_Bytes, bytes);
        EXPECT_GE(runs[0].m_End_Ns, runs[0].m_Start_Ns);
        // Fresh for the next round.
        log.Lines();
        ASSERT_EQ(std::system(("rm -rf '" + t.Path("dst") + "'").c_str()), 0);
    }
}

// A file gone from the destination (and from the source) is marked gone by the next run and
// kept as history; one the run copies again is present. A run with nothing to copy is a run.
TEST_F(Backup_Record, FilesNoLongerAtTheDestinationAreMarkedGone)
{
    Write("src/a.txt", "a", T0);
    Write("src/b.txt", "b", T0);
    List_Both();
    {
        Backup_THREAD job(&log, &holder);
        Run_With(job, 0);
        ASSERT_EQ(job.Errors(), 0);
    }
    ASSERT_EQ(::unlink(t.Path("src/a.txt").c_str()), 0);
    ASSERT_EQ(::unlink(t.Path("dst/a.txt").c_str()), 0);
    ASSERT_EQ(::unlink(t.Path("dst/b.txt").c_str()), 0);  // copied again below
    Use_Roots("src", "dst");
    List_Both();
    {
        Backup_THREAD job(&log, &holder);
        Run_With(job, 0);
        ASSERT_EQ(job.Errors(), 0);
    }
    std::vector<Catalog_RUN> runs;
    const auto rows = Rows(&runs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at("a.txt").m_State, cat_File_Gone);
    EXPECT_EQ(rows.at("a.txt").m_Gone_Run, runs[0].m_Id);
    EXPECT_EQ(rows.at("b.txt").m_State, cat_File_Present);
    EXPECT_EQ(rows.at("b.txt").m_Run, runs[0].m_Id);
    ASSERT_EQ(runs.size(), 2u);
    Use_Roots("src", "dst");
    List_Both();
    {
        Backup_THREAD job(&log, &holder);
        Run_With(job, 0);
    }
    Rows(&runs);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].m_Files, 0);
    EXPECT_EQ(runs[0].m_Exit_Status, 0);
}

}  // namespace
