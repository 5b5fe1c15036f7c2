// What went wrong with a call to a remote, sorted into the few kinds a run treats differently,
// and the one line that says it with rclone's own reason.
#pragma once
#include <string>

#include <wx/string.h>

enum Remote_FAIL {
    k_Remote_Ok = 0,
    k_Remote_Lost = -1,       // the connection to the remote (or to rclone) broke or was refused
    k_Remote_Auth = -2,       // the remote refused our credentials
    k_Remote_Full = -3,       // no space or quota left on the remote
    k_Remote_Rate = -4,       // the remote limits our requests
    k_Remote_Not_Found = -5,  // no such entry (or remote)
    k_Remote_Timeout = -6,    // no answer within the call's stated time
    k_Remote_Stopped = -7,    // the run asked to stop; the call was cancelled
    k_Remote_No_Rclone = -8,  // rclone could not be started
    k_Remote_Other = -9,
};

// The kind of an error text of rclone (its "error" member, as the backends word it).
Remote_FAIL Remote_Fail_Of(const std::string& rclone_error);

// "接続が切れました: <rclone's reason>" and so on; one line, no line break. reason may be empty.
wxString Remote_Fail_Line(int fail, const std::string& reason);

// The run cannot go on against this remote (it went away, refused us or is full): exit 2.
inline bool Remote_Fail_Is_Fatal(int fail)
{
    return fail == k_Remote_Lost || fail == k_Remote_Auth || fail == k_Remote_No_Rclone || fail == k_Remote_Full;
}
