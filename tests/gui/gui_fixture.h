// A fresh main window per test, on real temporary folders, and helpers to let the event
// loop run until something has happened.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <wx/arrstr.h>
#include <wx/string.h>

#include "../core/test_fs.h"

class TopFRAME;
class DualTreeBASE_ITEM;
struct DTree_DrawInf;

// The program's arguments: one.
inline wxArrayString Args(const wxString& a)
{
    wxArrayString args;
    args.Add(a);
    return args;
}

class Gui_Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the window as the program does, optionally on a setting file.
    TopFRAME* Start(const wxArrayString& args = wxArrayString());
    // Writes a setting file for the two folders below the temporary folder.
    wxString Setting_File(const std::string& src, const std::string& dst, bool auto_backup = false);

    // Runs the event loop until cond holds (or about ten seconds pass).
    bool Pump_Until(const std::function<bool()>& cond, int ms = 10000);
    void Pump(int ms = 50);
    bool Wait_Idle();  // every job retired

    // The laid-out row of an entry (after a paint), or null.
    const DTree_DrawInf* Row_Of(const DualTreeBASE_ITEM* e);
    // Clicks with the simulated mouse at a point of the tree view (client coordinates).
    void Click_Tree(int x, int y, bool shift = false);
    void Move_Tree(int x, int y);
    wxString Log_Text();

    Temp_Dir t;
    TopFRAME* frame = nullptr;
};
