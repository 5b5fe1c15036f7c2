// Moving an entry to the desktop trash of its volume.
//
// The trash itself (where its folders are, the restore information) belongs to the desktop
// libraries, which the window program has and the core must not depend on; so the deletion
// job is handed an implementation. The job checks the entry through its descriptors first;
// this call works on a path, as the trash format itself does.
#pragma once

#include <string>
#include <wx/string.h>

class Trash_PORT {
public:
    virtual ~Trash_PORT() = default;
    // Moves the entry at path (kernel bytes, absolute, no trailing separator; a link is moved
    // as the link) into the trash. 0, or -1 with why set to the trash's own words.
    virtual int Move_To_Trash(const std::string& path, wxString& why) = 0;
};
