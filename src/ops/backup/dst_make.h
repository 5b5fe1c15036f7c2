// A destination folder the walk found missing, made only when the first copy into it starts
// (or when the walk ends with it as an empty folder), so that a stop leaves no empty folders
// behind the copies that were done.
//
// The walk hands its copies a stand-in descriptor for the folder (Key: -1, never a real
// folder, so a step that used it before the make fails instead of writing elsewhere), which
// the copy pool takes as the folder's identity. The copy that starts first makes the folder,
// and first every folder above it still to be made, under their locks (child before parent,
// never the other way round); the others find it made, or its failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <wx/string.h>

#include "ops/disk/dir_ref.h"

// What the walk keeps of a folder it handed over to be made, without holding it open: whether
// it was made, and as which folder; and the folder's lines, told once, before the first copy
// line into it or below it (whichever thread made it).
struct Dst_MADE_ID {
    std::atomic<bool> m_Made{false};
    dev_t m_Dev = 0;  // set before m_Made
    ino_t m_Ino = 0;
    std::shared_ptr<Dst_MADE_ID> m_Up;  // of the folder above, when it was to be made too
    std::vector<wxString> m_Lines;      // set before m_Settled
    std::atomic<bool> m_Settled{false};
    std::atomic<bool> m_Told{false};
};

struct Dst_MAKE {
    // Made or failed: a copy into it may have its line out before it starts.
    bool Settled() const { return m_Id->m_Settled.load(std::memory_order_acquire); }

    const Dir_REF m_Key = std::make_shared<const Owned_FD>(-1);
    const std::shared_ptr<Dst_MADE_ID> m_Id = std::make_shared<Dst_MADE_ID>();

    std::mutex m_Lock;
    // Where it goes: an existing folder, or one still to be made (let go once this is made).
    Dir_REF m_Parent;
    std::shared_ptr<Dst_MAKE> m_Up;
    std::string m_Name;     // in the parent (kernel bytes)
    std::string m_Rel;      // below the root, for the log
    // The source folder's owner and bits, and the folder itself for its attributes.
    struct stat m_Src_St{};
    Dir_REF m_Src;          // only while the attributes are copied
    bool m_Alias = false;   // the parent holds a name that folds to m_Name
    // Its turn among the folders made, in the order the walk first handed a copy into them
    // (0: none yet), so that folders are made, and logged, in the walk's order.
    uint64_t m_Turn = 0;
    // After the make (under m_Lock, then m_Settled).
    Dir_REF m_Dir;          // the folder, open
    int m_Err = 0;          // the failure (or the one above it)
};

using Dst_MAKE_REF = std::shared_ptr<Dst_MAKE>;

// The lines not yet told of the folders made (or failed) on the way to mk's, the highest
// first; each folder's are told once, by whoever asks first.
inline std::vector<wxString> Dst_Lines_To_Tell(const Dst_MAKE_REF& mk)
{
    std::vector<wxString> lines;
    if (!mk) return lines;
    std::vector<Dst_MADE_ID*> chain;
    for (Dst_MADE_ID* id = mk->m_Id.get(); id && !id->m_Told.load(std::memory_order_acquire); id = id->m_Up.get())
        if (id->m_Settled.load(std::memory_order_acquire)) chain.push_back(id);
    for (size_t k = chain.size(); k-- > 0;) {
        if (chain[k]->m_Told.exchange(true)) continue;
        for (wxString& l : chain[k]->m_Lines) lines.push_back(std::move(l));
        chain[k]->m_Lines = std::vector<wxString>();
    }
    return lines;
}
