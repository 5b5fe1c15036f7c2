// Setting one side's root folder and listing it, on the owner's thread.
#pragma once

#include <wx/string.h>

class DualTree_HOLDER;
class Job_QUEUE;
class Main_LOG;
class wxEvtHandler;

// Side tags and labels of log lines and captions.
const wxString& Side_Tag(int side);
const wxString& Side_Label(int side);

// 0 = set and listed, 1 = error (the line ends with " : Error"). A running job is stopped
// and waited for first. When an existing folder cannot be listed, the previous root of the
// side is set and listed again, and that is reported.
int Open_Root_Side(DualTree_HOLDER& holder, Job_QUEUE* queue, Main_LOG& log, wxEvtHandler* log_sink,
                   const wxString& path, int side);

// Both sides, as Open_Root_Side for side 0 then side 1 (the same lines in the same order), the
// two folders read from disk at once and the tree sorted once at the end. With
// stop_at_failure, side 1 is left alone when side 0 fails. results (optional) gets each
// side's result; returns 0 when both are set and listed, else 1.
int Open_Root_Sides(DualTree_HOLDER& holder, Job_QUEUE* queue, Main_LOG& log, wxEvtHandler* log_sink,
                    const wxString paths[2], bool stop_at_failure, int results[2] = nullptr);
