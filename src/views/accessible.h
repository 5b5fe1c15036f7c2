// What a screen reader learns of a control (ATK, which GTK hands to AT-SPI): its name, its
// role and a description. wx on GTK gives custom-drawn controls, bitmap buttons and unlabelled
// check boxes none of these, so the program sets them where it makes the controls.
#pragma once

#include <wx/string.h>

class wxWindow;

enum class Access_ROLE { Keep, Push_Button, Check_Box, Label, Panel, Progress_Bar, Text, Log };

// Names the control (and sets its role unless Keep). Does nothing where there is no ATK.
void Set_Accessible_Name(wxWindow* w, const wxString& name, Access_ROLE role = Access_ROLE::Keep);
// What the control shows besides its name (a path display's path, a panel's text); a change is
// announced to a screen reader watching the control.
void Set_Accessible_Description(wxWindow* w, const wxString& text);
// The name a screen reader is given for the control (empty when none; for tests).
wxString Accessible_Name(wxWindow* w);
