// The outcome of one step on disk, inside src/ops: done, refused for a reason of ours (the
// step was not tried or was stopped on purpose), or failed with the errno the system gave.
// The entry points that the window and the command line call keep their integer results.
#pragma once

enum class Disk_REFUSAL {
    None,
    Name_Taken,       // the name appeared meanwhile: never replaced
    Changed,          // the entry is no longer the one looked at
    Write_Protected,  // its owner-write bit is clear
    Other_Mount,      // it lies on another file system: never entered
    Not_A_Folder,
    Not_A_File,
    Cancelled,        // the run was asked to stop
};

class Disk_RESULT {
public:
    static Disk_RESULT Ok() { return Disk_RESULT(); }
    static Disk_RESULT Refused(Disk_REFUSAL why) { return Disk_RESULT(why, 0); }
    static Disk_RESULT Failed(int err) { return Disk_RESULT(Disk_REFUSAL::None, err < 0 ? -err : err); }

    bool Is_Ok() const { return m_Refusal == Disk_REFUSAL::None && m_Errno == 0; }
    bool Is_Refused() const { return m_Refusal != Disk_REFUSAL::None; }
    bool Is_Failed() const { return m_Errno != 0; }
    Disk_REFUSAL Refusal() const { return m_Refusal; }
    int Errno() const { return m_Errno; }  // positive, of a failure; else 0
    explicit operator bool() const { return Is_Ok(); }

private:
    Disk_RESULT() = default;
    Disk_RESULT(Disk_REFUSAL why, int err) : m_Refusal(why), m_Errno(err) {}
    Disk_REFUSAL m_Refusal = Disk_REFUSAL::None;
    int m_Errno = 0;
};
