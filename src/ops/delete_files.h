// Deletion of the entries the user selected on the destination side. Two passes over the
// tree: the selected files first, then the selected folders (optionally with everything
// inside them, straight from the disk). Every removal writes one log line.
//
// Symbolic links are never followed: a link is removed as the link itself, and no walk
// descends through one. A write-protected entry (owner-write bit clear, or inside a folder
// whose owner-write bit is clear) is left alone unless the second option is set; this is
// checked explicitly, because on Linux the kernel would let root remove it anyway.
#pragma once

#include <cstdint>
#include <vector>
#include <wx/string.h>

#include "jobs/thread_base.h"

class DualTree_HOLDER;
class DualTreeBASE_ITEM;
class DualTreeCtl_NODE;
class DualTreeCtl_ROOT;

class DelFiles_THREAD : public MyThread_BASE {
public:
    // options: the confirmation dialog's two results, read as 16-bit values.
    DelFiles_THREAD(wxEvtHandler* frame, DualTree_HOLDER* holder, const int options[2]);

    // Both passes, then the completion event (id 4) carrying (file pass) | (folder pass).
    int Entry() override;

    // Selected files below node. Number of failures, or -1 when cancelled.
    int Delete_Child_Files(DualTreeCtl_NODE* node);
    // Selected folders below node. Number of failures, or -1 when cancelled.
    int Delete_Child_Folders(DualTreeCtl_NODE* node);
    // Everything inside the folder at path (ending with a separator), but not the folder.
    // -1 when it cannot be opened as a folder (a link is not one); otherwise the number of
    // failures at every level below, with bit 31 set when cancelled.
    int Delete_Folder_Forcedly(const wxString& path);
    // Adds the owner-write bit (never to a link). 0, or -1 when it could not be done.
    static int Set_Writable(const wxString& path);

    DualTreeCtl_NODE* m_pRoot = nullptr;
    int16_t m_Del_NonEmpty;
    int16_t m_Del_ReadOnly;

private:
    // Removes one file or link (folder false) or one empty folder (folder true), unless the
    // disk holds another kind of entry or the entry is write-protected. 0 or -1.
    int Remove_Entry(const wxString& path, bool folder) const;
    void Log_Result(bool ok);
    void Snapshot(DualTreeCtl_NODE* node, std::vector<DualTreeBASE_ITEM*>& kids, wxString& path);
    template <class ACCESS>
    bool Delete_Tree_Entry(DualTreeBASE_ITEM* entry, const wxString& path, bool folder, ACCESS& access);

    DualTree_HOLDER* m_pHolder;
    DualTreeCtl_ROOT* m_pTree = nullptr;
};
