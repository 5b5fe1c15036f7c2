// Removes a folder with everything inside it, for every walk that removes (the deletion's
// emptying of a confirmed folder, the pruning of old kept versions).
//
// The folder is a name in the deepest level of a Dir_CHAIN, and every level below is opened
// from its parent without following a link: a link is an entry, removed as one, its target
// never touched, and any depth works within the chain's descriptor budget. No folder on
// another mount is entered (a file system mounted below, or a bind mount, which keeps the
// device): it stays, reported. Each entry is looked at again (no link followed) just before
// it goes, and the watch may refuse it then. Files of a folder go before its folders, each
// folder depth first, a folder after its content.
//
// Nothing is logged or counted here: every failure goes to the watch, once, so each caller
// keeps its own lines and counts. The calls on disk go through the Disk_CALLS given (the
// chain's own opens are the chain's).
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "ops/disk/disk_result.h"
#include "util/disk_calls.h"

class Dir_CHAIN;

// An entry the walk is at. Its folder is the chain's deepest level.
struct Remove_ENTRY {
    Dir_CHAIN& m_Chain;
    const std::string& m_Dir_Rel;  // its folder below the top folder ("" in the top folder)
    const std::string& m_Name;     // its name (kernel bytes)
    bool m_Top;                    // the top folder itself (m_Dir_Rel is then "")
    bool m_Folder;                 // as listed: to be removed as a folder
    bool m_Known = false;          // a folder entered: its device and inode then
    dev_t m_Dev = 0;
    ino_t m_Ino = 0;
};

enum class Remove_FAULT {
    Open,         // a folder could not be opened (a link or no folder now: ELOOP / ENOTDIR), or
                  // its mount could not be told: not entered, it stays
    List,         // a folder's listing broke off (Nothing_Read() says whether anything was read)
    Other_Mount,  // a folder on another mount: not entered, it stays
    Remove,       // an entry was refused by the watch or its removal failed
};

class Remove_WATCH {
public:
    virtual ~Remove_WATCH() = default;
    // false stops the walk before its next entry; nothing more is removed.
    virtual bool Go_On() { return true; }
    // An entry that stays where it is, neither entered nor removed; the folders around it then
    // stay too, without a fault.
    virtual bool Keep(const Remove_ENTRY&) { return false; }
    // Just before an entry's removal is tried (its fresh look comes after).
    virtual void Begin(const Remove_ENTRY&) {}
    // The entry as it is now (no link followed): Ok lets it go, anything else leaves it (and is
    // reported as a Remove fault).
    virtual Disk_RESULT Check(const Remove_ENTRY&, const struct stat&) { return Disk_RESULT::Ok(); }
    virtual void Removed(const Remove_ENTRY&) {}
    // One failure: what stays and why.
    virtual void Fault(Remove_FAULT, const Remove_ENTRY&, const Disk_RESULT& why) = 0;
    // Of a List fault being reported: nothing at all could be read.
    bool Nothing_Read() const { return m_Nothing_Read; }

private:
    friend class Tree_REMOVER;
    bool m_Nothing_Read = false;
};

struct Remove_OPTIONS {
    bool m_Keep_Top = false;        // empty the folder, leave the folder itself
    bool m_Make_Writable = false;   // owner-write added to each folder emptied (given back where it stays)
    bool m_Try_Unemptied = false;   // a folder whose content did not all go is tried all the same
                                    // (its failure is one more fault); else it stays unreported
    bool m_Unlink_Non_Folder = false;  // a folder that is a link or no folder now goes as an entry
};

// Removes the folder name of the chain's deepest level (seen: the folder it must be, or null)
// and everything below it; the chain is given back at the depth it came. Ok: gone (its content
// only, with m_Keep_Top); Refused(Cancelled): the watch stopped it; Refused(Other_Mount): the
// folder is another mount, not entered; Failed(e): the folder could not be opened, or nothing
// of it read; Failed(ENOTEMPTY): something inside stayed (a fault, or what the watch kept).
Disk_RESULT Remove_Tree(Disk_CALLS& disk, Dir_CHAIN& chain, const std::string& name, const struct stat* seen,
                        const Remove_OPTIONS& options, Remove_WATCH& watch);
