// A backup that takes extended attributes and POSIX ACLs along (the pair's option).
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <vector>

#include "backup_fixture.h"
#include "fs_image.h"
#include "ops/disk/attr_copy.h"
#include "ops/check/diff_check.h"

namespace {

// An ACL's entries in one line with numeric ids ("<none>" when it has none or cannot be read).
std::string Acl_Text(const std::string& path, acl_type_t type)
{
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl) return "<none>";
    std::string out = "<none>";
    if (acl_entries(acl) > 0) {
        char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
        if (text) out = text;
        acl_free(text);
    }
    acl_free(acl);
    return out;
}

std::string Attr(const std::string& path, const char* name)
{
    char buf[256];
    const ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
    return n < 0 ? std::string("<none>") : std::string(buf, (size_t)n);
}

class Backup_Attrs : public Backup_Base {
protected:
    void Attrs_On(bool on = true)
    {
        Pair_OPTIONS o;
        o.m_Keep_Xattrs_Acls = on;
        holder.m_Pair.Set_Options(o);
    }
    // false (and the test skips) where the test folder's file system keeps none of them.
    bool Set_Attr(const std::string& rel, const char* name, const std::string& value)
    {
        return setxattr(t.Path(rel).c_str(), name, value.data(), value.size(), 0) == 0;
    }
    bool Set_Acl(const std::string& rel, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
    {
        acl_t acl = acl_from_text(text);
        const bool ok = acl && acl_set_file(t.Path(rel).c_str(), type, acl) == 0;
        if (acl) acl_free(acl);
        return ok;
    }
    static int Warnings(const std::vector<wxString>& lines)
    {
        return Count_Starting(lines, wxT("\r警告: コピー先のフォルダ ["));
    }
};

const char k_File_Acl[] = "u::rw-,u:65534:r--,g::r--,m::r--,o::---";
const char k_Dir_Acl[] = "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::---";
const char k_Dir_Default[] = "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---";

}  // namespace

TEST_F(Backup_Attrs, FilesAndNewFoldersTakeThemAlongOnlyWhenTheOptionIsOn)
{
    struct Case {
        bool on;
        int threads;
    } cases[] = {{false, 0}, {true, 0}, {true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.on ? "on" : "off") << ", threads " << c.threads);
        const std::string S = "s" + std::to_string(c.on) + std::to_string(c.threads), D = "d" + S.substr(1);
        Use_Roots(S, D);
        Attrs_On(c.on);
        Write(S + "/f.txt", "new file", T0);
        if (!Set_Attr(S + "/f.txt", "user.note", "hello") || !Set_Acl(S + "/f.txt", k_File_Acl))
            GTEST_SKIP() << "the test folder keeps no user attributes or ACLs";
        // Replaces an older copy that has an attribute the source lacks.
        Write(S + "/r.txt", "newer", T0 + 10000);
        ASSERT_TRUE(Set_Attr(S + "/r.txt", "user.note", "fresh"));
        Write(D + "/r.txt", "older", T0);
        ASSERT_TRUE(Set_Attr(D + "/r.txt", "user.old", "stale"));
        t.Make_Dir(S + "/sub");
        // Its copy is made in a folder that has a default ACL by then: it must not keep the
        // ACL it inherits there, its source has none.
        Write(S + "/sub/plain.txt", "plain", T0);
        chmod(t.Path(S + "/sub/plain.txt").c_str(), 0644);
        ASSERT_TRUE(Set_Attr(S + "/sub", "user.tag", "folder"));
        ASSERT_TRUE(Set_Acl(S + "/sub", k_Dir_Acl));
        ASSERT_TRUE(Set_Acl(S + "/sub", k_Dir_Default, ACL_TYPE_DEFAULT));
        List_Both();
        Backup_THREAD job(&log, &holder);
        const std::vector<wxString> lines = Run_With(job, c.threads);
        EXPECT_EQ(job.Errors(), 0);
        EXPECT_EQ(Warnings(lines), 0);
        ASSERT_EQ(Read(D + "/f.txt"), "new file");
        ASSERT_EQ(Read(D + "/r.txt"), "newer");
        ASSERT_EQ(Read(D + "/sub/plain.txt"), "plain");

        const std::string none = "<none>";
        const std::string f = t.Path(D + "/f.txt"), sub = t.Path(D + "/sub");
        EXPECT_EQ(Attr(f, "user.note"), c.on ? "hello" : none);
        EXPECT_EQ(acl_extended_file(f.c_str()), c.on ? 1 : 0);
        if (c.on) {
            EXPECT_EQ(Acl_Text(f, ACL_TYPE_ACCESS), Acl_Text(t.Path(S + "/f.txt"), ACL_TYPE_ACCESS));
        }
        EXPECT_EQ(Lstat(D + "/f.txt").st_mode & 07777, 0640u);  // the ACL's mask is the group's bits
        EXPECT_EQ(Attr(t.Path(D + "/r.txt"), "user.note"), c.on ? "fresh" : none);
        EXPECT_EQ(Attr(t.Path(D + "/r.txt"), "user.old"), none);
        EXPECT_EQ(Attr(sub, "user.tag"), c.on ? "folder" : none);
        EXPECT_EQ(Acl_Text(sub, ACL_TYPE_DEFAULT), c.on ? Acl_Text(t.Path(S + "/sub"), ACL_TYPE_DEFAULT) : none);
        EXPECT_EQ(acl_extended_file(sub.c_str()), c.on ? 1 : 0);
        EXPECT_EQ(Lstat(D + "/sub").st_mode & 07777, 0750u);
        const std::string plain = t.Path(D + "/sub/plain.txt");
        EXPECT_EQ(acl_extended_file(plain.c_str()), 0) << Acl_Text(plain, ACL_TYPE_ACCESS);
        EXPECT_EQ(Lstat(D + "/sub/plain.txt").st_mode & 07777, 0644u);
    }
}

TEST_F(Backup_Attrs, SecurityAndTrustedGoAlongOnlyForRoot)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: only root sets security.* and trusted.*";
    Attrs_On();
    Write("src/k.txt", "key", T0);
    if (!Set_Attr("src/k.txt", "user.note", "u") || !Set_Attr("src/k.txt", "trusted.qlmr", "t") ||
        !Set_Attr("src/k.txt", "security.qlmr", "s"))
        GTEST_SKIP() << "the test folder refuses these attributes: " << strerror(errno);
    List_Both();
    Backup_THREAD job(&log, &holder);
    const std::vector<wxString> lines = Run_With(job, 0);
    EXPECT_EQ(job.Errors(), 0);
    EXPECT_EQ(Warnings(lines), 0);
    const std::string k = t.Path("dst/k.txt");
    EXPECT_EQ(Attr(k, "user.note"), "u");
    EXPECT_EQ(Attr(k, "trusted.qlmr"), "t");
    EXPECT_EQ(Attr(k, "security.qlmr"), "s");

    // A run without root leaves them out without a word: nothing refused, nothing failed.
    Attr_COPIER plain_user(false, disk);
    const int in = open(t.Path("src/k.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(t.Path("dst/k2.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    int err = -1;
    EXPECT_EQ(plain_user.Copy(in, out, false, &err), attr_Done);
    EXPECT_EQ(err, 0);
    close(in);
    close(out);
    EXPECT_EQ(plain_user.Refused(), 0);
    EXPECT_EQ(plain_user.Refused_Line(wxT("/d")), wxString());
    const std::string k2 = t.Path("dst/k2.txt");
    EXPECT_EQ(Attr(k2, "user.note"), "u");
    EXPECT_EQ(Attr(k2, "trusted.qlmr"), "<none>");
    EXPECT_EQ(Attr(k2, "security.qlmr"), "<none>");
}

TEST_F(Backup_Attrs, ADestinationThatRefusesThemGetsOneLineAndTheCopiesAreDone)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: mounts a FAT image";
    Fs_IMAGE fat;
    const std::string why = fat.Mount(Fs_IMAGE::k_FAT, t.Path("fat.img"), t.Path("dst"));
    if (!why.empty()) GTEST_SKIP() << "no FAT image: " << why;
    Attrs_On();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        Write(std::string("src/") + name, name, T0);
        if (!Set_Attr(std::string("src/") + name, "user.note", name)) GTEST_SKIP() << "no user attributes here";
    }
    Write("src/bare.txt", "no attributes", T0);
    t.Make_Dir("src/sub");
    ASSERT_TRUE(Set_Acl("src/sub", k_Dir_Default, ACL_TYPE_DEFAULT));
    Write("src/sub/d.txt", "d", T0);
    ASSERT_TRUE(Set_Acl("src/sub/d.txt", k_File_Acl));
    for (int threads : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        if (threads) {  // a second run into an empty destination again
            ASSERT_EQ(system(("rm -rf '" + t.Path("dst") + "'/*").c_str()), 0);
            Use_Roots("src", "dst");
        }
        List_Both();
        Backup_THREAD job(&log, &holder);
        const std::vector<wxString> lines = Run_With(job, threads);
        EXPECT_EQ(job.Errors(), 0);
        for (const char* rel : {"a.txt", "b.txt", "c.txt", "bare.txt", "sub/d.txt"}) {
            EXPECT_EQ(After_Copy(lines, wxString(rel)), wxT(" : Ok\n")) << rel;
            EXPECT_EQ(Read(std::string("dst/") + rel), Read(std::string("src/") + rel)) << rel;
        }
        ASSERT_EQ(Warnings(lines), 1);
        for (const wxString& l : lines) {
            if (!l.StartsWith(wxT("\r警告: コピー先のフォルダ ["))) continue;
            EXPECT_TRUE(l.Contains(wxT("は 5 件のファイルかフォルダの拡張属性か ACL を受け付けませんでした"))) << l;
        }
    }
}

TEST_F(Backup_Attrs, AChangeOfThemAloneIsNoDifferenceAndGoesAlongWithTheNextCopy)
{
    Attrs_On();
    Write("src/f.txt", "one", T0);
    if (!Set_Attr("src/f.txt", "user.note", "first")) GTEST_SKIP() << "no user attributes here";
    List_Both();
    Run();
    ASSERT_EQ(Attr(t.Path("dst/f.txt"), "user.note"), "first");

    ASSERT_TRUE(Set_Attr("src/f.txt", "user.note", "second"));
    ASSERT_TRUE(Set_Acl("src/f.txt", k_File_Acl));
    t.Set_Time("src/f.txt", T0);
    Use_Roots("src", "dst");
    List_Both();
    {
        Diff_Chk_THREAD check(&log, &holder);
        check.Entry();
        EXPECT_EQ(check.Errors(), 0);
        EXPECT_EQ(root->Flag_Diff, 0);
    }
    Run();
    EXPECT_EQ(Attr(t.Path("dst/f.txt"), "user.note"), "first");

    // Copied again for its content, it takes them along.
    Write("src/f.txt", "two", T0 + 10000);
    Use_Roots("src", "dst");
    List_Both();
    Run();
    EXPECT_EQ(Read("dst/f.txt"), "two");
    EXPECT_EQ(Attr(t.Path("dst/f.txt"), "user.note"), "second");
    EXPECT_EQ(acl_extended_file(t.Path("dst/f.txt").c_str()), 1);
}

TEST_F(Backup_Attrs, RefusalsGiveOneLineARunAndABrokenDestinationFailsTheCopyAndStops)
{
    Attrs_On();
    Write("src/a.txt", "a", T0);
    if (!Set_Attr("src/a.txt", "user.note", "a")) GTEST_SKIP() << "no user attributes here";
    Write("src/b.txt", "b", T0);
    ASSERT_TRUE(Set_Attr("src/b.txt", "user.note", "b"));
    t.Make_Dir("src/sub");
    ASSERT_TRUE(Set_Attr("src/sub", "user.tag", "folder"));
    Write("src/sub/c.txt", "c", T0);
    ASSERT_TRUE(Set_Acl("src/sub/c.txt", k_File_Acl));
    Write("src/sub/bare.txt", "nothing to refuse", T0);
    struct Case {
        const char* what;
        int err;
        const char* failing;  // the attribute that fails, or null for all
        int threads;
    } cases[] = {
        {"refused, walk alone", EOPNOTSUPP, nullptr, 0},
        {"refused, copying threads", EOPNOTSUPP, nullptr, 4},
        {"a file's attribute on a failing disk", EIO, "user.note", 0},
        {"a folder's attribute on a failing disk", EIO, "user.tag", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use_Roots("src", "dst" + std::to_string(n++));
        List_Both();
        Attrs_On();
        disk.On(Disk_STEP::Write_Attr, [&c](const std::string& name) {
            return !c.failing || name == c.failing ? c.err : 0;
        });
        Backup_THREAD job(&log, &holder);
        const std::vector<wxString> lines = Run_With(job, c.threads);
        EXPECT_TRUE(Leftovers().empty());
        const std::string D = "dst" + std::to_string(n - 1);
        if (c.err == EOPNOTSUPP) {
            EXPECT_EQ(job.Errors(), 0);
            EXPECT_FALSE(job.Was_Aborted());
            for (const char* rel : {"a.txt", "b.txt", "sub/c.txt", "sub/bare.txt"})
                EXPECT_EQ(After_Copy(lines, wxString(rel)), wxT(" : Ok\n")) << rel;
            EXPECT_EQ(Read(D + "/sub/c.txt"), "c");
            ASSERT_EQ(Warnings(lines), 1);
            for (const wxString& l : lines) {
                if (!l.StartsWith(wxT("\r警告: コピー先のフォルダ ["))) continue;
                EXPECT_TRUE(l.Contains(wxT("は 4 件のファイルかフォルダの拡張属性か ACL を受け付けませんでした")) &&
                            l.Contains(wxT("EOPNOTSUPP")))
                    << l;
            }
            continue;
        }
        // Not a refusal: counted as a failure, the run stops, and no copy is in place without them.
        EXPECT_GE(job.Errors(), 1);
        EXPECT_TRUE(job.Was_Aborted());
        EXPECT_EQ(Warnings(lines), 0);
        EXPECT_EQ(Count_Starting(lines, wxT("\rエラー: コピー先のフォルダ [")), 1);
        if (std::string(c.failing) == "user.tag") {
            EXPECT_EQ(Count_Starting(lines, wxT("\rFolder-Attributes : [")), 1);
        } else {
            EXPECT_FALSE(Exists(D + "/a.txt") && Attr(t.Path(D + "/a.txt"), "user.note") != "a");
            EXPECT_FALSE(Exists(D + "/b.txt") && Attr(t.Path(D + "/b.txt"), "user.note") != "b");
        }
    }
}
