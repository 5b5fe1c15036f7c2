// A root written rclone:REMOTE:PATH: the user's rclone remote (as `rclone listremotes` shows it,
// without its colon) and a path on it. Setting and state files keep the value as written.
#pragma once
#include <string>

#include <wx/string.h>

inline constexpr char k_Remote_Prefix[] = "rclone:";

struct Remote_ROOT {
    std::string m_Remote;  // "nas"
    std::string m_Path;    // "backup/photos" (no trailing separator; may be empty: the remote's root)

    // rclone's name of the root ("nas:backup/photos"), the fs of every call on this side.
    std::string Fs() const { return m_Remote + ":" + m_Path; }
    // The root as written ("rclone:nas:backup/photos").
    std::string Text() const { return k_Remote_Prefix + Fs(); }
};

// Whether a root names a remote (begins with "rclone:").
bool Is_Remote_Root(const std::string& root);
bool Is_Remote_Root(const wxString& root);
// Splits a root written rclone:REMOTE:PATH; false when it is not one or names no remote.
// A trailing separator of PATH is dropped ("/" alone stays).
bool Parse_Remote_Root(const std::string& root, Remote_ROOT& out);
