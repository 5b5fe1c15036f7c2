// The desktop trash through GIO (the freedesktop.org trash: the home trash, or the trash
// folder at the top of another volume), with the restore information file managers read.
#pragma once

#include "ops/disk/trash_port.h"

class Gio_TRASH : public Trash_PORT {
public:
    int Move_To_Trash(const std::string& path, wxString& why) override;
};

// The program's one trash; it lives as long as the program.
Trash_PORT& Desktop_Trash();
