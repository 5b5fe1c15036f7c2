// Built-in pixel images, as XPM data (plain C arrays; turn them into bitmaps with wxBitmap/wxImage).
#ifndef QUILLMERE_VIEWS_ICONS_H
#define QUILLMERE_VIEWS_ICONS_H

// Menu button picture, 18 x 18: red arrow pointing right.
extern const char* const xpm_Menu_Button[];

// Check box contents of the tree view.
extern const char* const xpm_Check[];      // 6 x 8, red mark: ticked for backup
extern const char* const xpm_Check_Off[];  // 6 x 8, red and black: ticked, but a folder above is not
extern const char* const xpm_Blank[];      // 18 x 18, all white: not ticked

// File status, 10 x 10, by the comparison of the two sides.
extern const char* const xpm_Status_Same[];       // identical
extern const char* const xpm_Status_Band[];       // equal within the dead band
extern const char* const xpm_Status_Size[];       // same time, other size
extern const char* const xpm_Status_Dst_Newer[];  // destination newer
extern const char* const xpm_Status_Src_Newer[];  // source newer

// Folder difference marks, 9 x 7.
extern const char* const xpm_Folder_Same[];  // nothing differs below
extern const char* const xpm_Folder_Diff[];  // something differs below

// Folder open state, 12 x 11, indexed by the open state 0, 1, (2), 3.
extern const char* const xpm_Open_Closed[];
extern const char* const xpm_Open_Opening[];
extern const char* const xpm_Open_None[];  // state 2, never shown
extern const char* const xpm_Open_Open[];

#endif
