// What a backup does to a remote side, call by call, with the promises it keeps there.
//
// A file is uploaded with operations/copyfile from the source's path (rclone reads it by path,
// not through a descriptor of ours; copyfile keeps its time, uploadfile cannot) into a
// temporary name beside its target (".NAME.qlmr-tmp-XXXXXXXX", as locally), because during a
// copyfile the partial data sit under the destination name. The target is then looked at again
// (operations/stat) and only then moved into place (operations/movefile, which overwrites
// silently): a target that appeared, became newer or changed kind since the backup decided is
// left alone and the temporary file removed. Between that look and the move there remains a
// window (no descriptors on a remote) in which a change of the target is overwritten.
//
// The lock of a run is a file at the remote root named .qlmr-lock.HOST.PID, its time the time
// it was taken; another run's lock is refused while its process lives (same host) and is not
// older than the stale time, and is taken over after it or with break_lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <wx/string.h>

#include "model/compare_settings.h"
#include "model/pair_state.h"
#include "ops/remote/remote_side.h"

// Whether a name can cross rclone's JSON as it is (valid UTF-8). One that cannot is never
// copied: rclone would give it back changed (bad\xff and bad\xfe both list as bad\ufffd).
bool Remote_Name_Ok(const std::string& name);
// "\rリモートに置けない名前 : <SRC>[rel]\n"
wxString Remote_Bad_Name_Line(const wxString& src_rel);

enum {
    k_Remote_Placed = 0,
    k_Remote_Left_Alone = 1,  // the target changed after the decision: nothing replaced
};

class Remote_WRITER {
public:
    explicit Remote_WRITER(Remote_SIDE& side) : m_Side(side) {}

    // Uploads local_path (an absolute path of this machine, or a path on another fs given as
    // src_fs + src_remote) to target_rel below the side's root. expect_absent: the decision
    // found no target there; else it found an older one of the same kind. rule and the
    // source's size and time decide whether a target seen at the last look is newer.
    // k_Remote_Placed, k_Remote_Left_Alone, 2 stopped, or -1 with why (gone: the remote cannot
    // be reached, the run ends). progress gets the bytes sent so far, from rclone's stats.
    int Upload(const std::string& src_fs, const std::string& src_remote, const std::string& target_rel, bool expect_absent,
               uint64_t src_size, int64_t src_time_ms, const Compare_RULE& rule, const std::function<bool()>& going_on,
               wxString& why, bool& gone, const std::function<void(int64_t bytes)>& progress = nullptr);
    int Make_Folder(const std::string& rel, wxString& why, bool& gone);
    int Remove_File(const std::string& rel, wxString& why, bool& gone);

    // Where a replaced target is kept (".qlmr-replaced/RUN", below the root); empty: not kept.
    // The old version is moved there server-side just before the new one is moved into place,
    // and moved back when that fails.
    std::string m_Kept_Folder;
    // Test seam: after the upload, before the look at the target (target_rel).
    std::function<void(const std::string&)> m_Before_Look;

private:
    Remote_SIDE& m_Side;
};

class Remote_LOCK {
public:
    explicit Remote_LOCK(Remote_SIDE& side) : m_Side(side) {}
    ~Remote_LOCK() { Release(); }

    // 0 taken; 1 held by another run (why names it); -1 failed (why, gone). now_ms 0: the clock.
    int Take(bool break_lock, int64_t stale_sec, wxString& why, bool& gone, int64_t now_ms = 0);
    void Release();
    const std::string& Name() const { return m_Name; }

    // Test seam: the host and process this lock names (default: this machine and process).
    std::string m_Host;
    long m_Pid = 0;

private:
    Remote_SIDE& m_Side;
    std::string m_Name;  // taken, to be removed
};

// A lock name: .qlmr-lock.HOST.PID. Its parts, or false when the name is none.
bool Parse_Remote_Lock_Name(const std::string& name, std::string& host, long& pid);
constexpr int64_t k_Remote_Lock_Stale_Sec = 24 * 3600;

// Whether the remote keeps the times given to it: a probe file of a known time is uploaded
// beside the root and read back (a WebDAV server may claim 1 s and keep none). Sets
// grain.m_No_Times when it does not. 0, or -1 with why.
int Probe_Remote_Times(Remote_SIDE& side, Time_GRAIN& grain, wxString& why, bool& gone);
