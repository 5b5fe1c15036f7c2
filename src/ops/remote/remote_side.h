// A side on an rclone remote: every call goes to the process's rclone server (Shared_Rclone)
// with the side's root as the fs and the entry's path below it as the remote.
#pragma once
#include <atomic>
#include <map>
#include <mutex>

#include "ops/remote/rclone_rc.h"
#include "ops/remote/remote_root.h"
#include "ops/side/side_access.h"

class Remote_SIDE : public Side_ACCESS {
public:
    // rc null: the shared server, started on first use.
    Remote_SIDE(const Remote_ROOT& where, Rclone_RC* rc = nullptr);

    const std::string& Root() const override { return m_Root; }
    int List_Folder(const std::string& rel, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                    const std::function<bool()>& going_on, wxString& why, bool& gone) override;
    int Look(const std::string& rel, Side_LOOK& out, wxString& why, bool& gone) override;
    int Features(Side_FEATURES& out, wxString& why, bool& gone) override;
    void Read_Ahead(const std::string& rel, const std::function<bool()>& going_on) override;
    bool Gone() const override { return m_Gone.load(); }

    const Remote_ROOT& Where() const { return m_Where; }
    // Our temporary files (Is_Temp_Name, not folders) seen by the listings since the last call,
    // by their paths below the root: what a killed run left, for the next backup to remove.
    std::vector<std::string> Take_Temp_Files();
    // The server, started when it is not running; null with why and gone set when it cannot be.
    Rclone_RC* Server(wxString& why, bool& gone);

private:
    // The shown name of rel on this side, for log lines.
    wxString Shown(const std::string& rel) const;
    int Failed(const Rc_RESULT& r, const std::string& rel, wxString& why, bool& gone) const;
    int List_Now(const std::string& rel, std::vector<Dir_Entry>& entries, std::vector<Entry_STAT>& stats,
                 const std::function<bool()>& going_on, wxString& why, bool& gone);

    Remote_ROOT m_Where;
    std::string m_Root;
    Rclone_RC* m_pRc;
    std::mutex m_Mutex;
    bool m_Have_Features = false;
    Side_FEATURES m_Features;
    mutable std::atomic<bool> m_Gone{false};
    // Listings read ahead, by folder, until taken.
    struct READ {
        int m_Result;
        std::vector<Dir_Entry> m_Entries;
        std::vector<Entry_STAT> m_Stats;
        wxString m_Why;
        bool m_Gone;
    };
    std::map<std::string, READ> m_Read;
    std::vector<std::string> m_Temp_Files;
};

// rclone's RFC 3339 time ("2027-01-01T06:26:53.123456789Z", any offset) in ms since 1970 UTC;
// false when it is not one.
bool Parse_Rclone_Time(const std::string& text, int64_t& ms);
// What fsinfo says of times, as a grain (Precision in ns; rclone's "not supported" is 100 years).
Side_FEATURES Features_Of_Fsinfo(const nlohmann::json& info);

// The remotes of the user's rclone config (config/listremotes), sorted. 0, or -1 with why.
int List_Remotes(std::vector<std::string>& names, wxString& why, Rclone_RC* rc = nullptr);
// The folders in path of remote (names only, sorted), for a chooser. 0, 1 absent, 2 stopped,
// -1 with why.
int List_Remote_Folders(const std::string& remote, const std::string& path, std::vector<std::string>& names,
                        const std::function<bool()>& going_on, wxString& why, Rclone_RC* rc = nullptr);
