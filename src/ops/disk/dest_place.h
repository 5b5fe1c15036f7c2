// Putting a finished temporary entry in place inside an open destination folder.
#pragma once

#include <functional>
#include <string>

// Gives temp (an entry of the folder dirfd) the name name, only when name is still absent:
// an entry that appeared there meanwhile is never replaced. Tries rename with RENAME_NOREPLACE;
// where the file system refuses that flag, a hard link to the name (then temp is removed);
// where links are impossible too, a look that the name is absent, then a plain rename.
// 0, -EEXIST when the name is taken, or another -errno. temp is left on any failure.
int Place_New(int dirfd, const std::string& temp, const std::string& name);

// Test seam: pretends the file system lacks the first `level` ways (1: no RENAME_NOREPLACE,
// 2: no hard links either), to reach the fallbacks on any file system. 0 = none.
void Set_Place_Fallback_Level(int level);
// Test seam: called with the name in the last way, after the look found it absent and before
// the rename (the window that is left there). An empty function removes it.
void Set_Place_Look_Hook(std::function<void(const std::string& name)> hook);

// The destination cannot take more writes: out of space or quota, read-only, failing, or its
// file system no longer answers (Is_Device_Gone_Errno).
bool Is_Fatal_Write_Errno(int err);

// The file system behind a folder no longer answers: a network or FUSE mount whose server or
// daemon went away (a killed sshfs answers ENOTCONN), a device unplugged, a handle the server
// forgot. Every further call there fails the same way, on either side of a run.
bool Is_Device_Gone_Errno(int err);

// "ENOSPC" and so on; "E?" for an unknown number.
const char* Errno_Name(int err);
