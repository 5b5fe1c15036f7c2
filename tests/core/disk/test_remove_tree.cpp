// The one recursive remover on its own: each failure reaches the watch once, with its kind,
// what stays around it, the options of its two callers, and a stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ops/disk/dir_chain.h"
#include "ops/disk/remove_tree.h"
#include "test_fs.h"

namespace {

// Fails the removal of one name and the reading of one folder.
class Faulty_DISK : public Disk_CALLS {
public:
    int Unlink_At(int dir_fd, const char* name, int flags) override
    {
        if (m_Fail_Unlink == name) {
            errno = EACCES;
            return -1;
        }
        return Disk_CALLS::Unlink_At(dir_fd, name, flags);
    }
    int At(Disk_STEP step, const std::string& what, int64_t) override
    {
        return step == Disk_STEP::Read_Folder && what == m_Fail_Read ? EIO : 0;
    }
    std::string m_Fail_Unlink, m_Fail_Read;
};

// Writes down what it is told: "kind name errno" for each fault, and the names removed.
class Note_WATCH : public Remove_WATCH {
public:
    bool Go_On() override { return m_Stop_After < 0 || (int)m_Removed.size() < m_Stop_After; }
    bool Keep(const Remove_ENTRY& e) override { return e.m_Name == m_Keep; }
    void Removed(const Remove_ENTRY& e) override { m_Removed.push_back(e.m_Name); }
    void Fault(Remove_FAULT kind, const Remove_ENTRY& e, const Disk_RESULT& why) override
    {
        static const char* const k_Kinds[] = {"open", "list", "mount", "remove"};
        std::string line = std::string(k_Kinds[(int)kind]) + " " + (e.m_Top ? "<top>" : e.m_Name) + " " +
                           std::to_string(why.Errno());
        if (kind == Remove_FAULT::List && Nothing_Read()) line += " nothing";
        m_Faults.push_back(line);
    }
    std::string m_Keep;
    int m_Stop_After = -1;
    std::vector<std::string> m_Removed, m_Faults;
};

}  // namespace

TEST(RemoveTree, FaultsKeptEntriesOptionsAndAStop)
{
    struct Case {
        const char* what;
        bool keep_top, try_unemptied;
        std::string fail_unlink, fail_read, keep;
        int stop_after;
        std::vector<std::string> faults;
        bool ok, cancelled;
        std::vector<std::string> left;  // what stays
    } cases[] = {
        {"everything goes", false, false, "", "", "", -1, {}, true, false, {}},
        {"the content only", true, false, "", "", "", -1, {}, true, false, {"top"}},
        {"a removal that fails keeps the folders around it, unreported", false, false, "h", "", "", -1,
         {"remove h 13"}, false, false, {"top", "top/sub", "top/sub/h"}},
        {"tried all the same, each one that stays is a fault", false, true, "h", "", "", -1,
         {"remove h 13", "remove sub 39", "remove <top> 39"}, false, false, {"top", "top/sub", "top/sub/h"}},
        {"a folder not read stays, neither emptied nor tried", false, false, "", "top/sub", "", -1,
         {"list sub 5 nothing"}, false, false, {"top", "top/sub", "top/sub/h"}},
        {"what the watch keeps keeps its folders, without a fault", false, false, "", "", "h", -1, {}, false, false,
         {"top", "top/sub", "top/sub/h"}},
        {"a stop ends the walk at its next entry", false, false, "", "", "", 1, {}, false, true,
         {"top", "top/sub", "top/sub/h"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Temp_Dir t;
        t.Make_Dir("top");
        t.Make_Dir("top/sub");
        t.Put("top/f", "f");
        t.Put("top/sub/h", "h");
        const int fd = open(t.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Faulty_DISK disk;
        disk.m_Fail_Unlink = c.fail_unlink;
        disk.m_Fail_Read = c.fail_read;
        Note_WATCH watch;
        watch.m_Keep = c.keep;
        watch.m_Stop_After = c.stop_after;
        Remove_OPTIONS options;
        options.m_Keep_Top = c.keep_top;
        options.m_Try_Unemptied = c.try_unemptied;
        const Disk_RESULT r = [&] {
            Dir_CHAIN chain;
            chain.Use_Base(fd);
            const Disk_RESULT walk = Remove_Tree(disk, chain, "top", nullptr, options, watch);
            EXPECT_EQ(chain.Depth(), 0u);  // given back where it came
            return walk;
        }();
        close(fd);
        EXPECT_EQ(watch.m_Faults, c.faults);
        EXPECT_EQ(r.Is_Ok(), c.ok);
        EXPECT_EQ(r.Refusal() == Disk_REFUSAL::Cancelled, c.cancelled);
        if (!c.ok && !c.cancelled) {
            EXPECT_EQ(r.Errno(), ENOTEMPTY);
        }
        std::vector<std::string> left;
        for (const char* rel : {"top", "top/f", "top/sub", "top/sub/h"})
            if (access(t.Path(rel).c_str(), F_OK) == 0) left.push_back(rel);
        EXPECT_EQ(left, c.left);
    }
}
