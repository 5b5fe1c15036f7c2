// Pixel art of the built-in images. Each array is XPM data: "width height colours chars",
// the colour table, then one string per row.
#include "views/icons.h"

// ---- main window ---------------------------------------------------------------------

const char* const xpm_Menu_Button[] = {
    "18 18 2 1",
    ". c #FFFFFF",
    "r c #CC0000",
    "........r.........",
    "........rr........",
    "........rrr.......",
    "........rrrr......",
    "........rrrrr.....",
    "........rrrrrr....",
    ".rrrrrrrrrrrrrr...",
    ".rrrrrrrrrrrrrrr..",
    ".rrrrrrrrrrrrrrrr.",
    ".rrrrrrrrrrrrrrrr.",
    ".rrrrrrrrrrrrrrr..",
    ".rrrrrrrrrrrrrr...",
    "........rrrrrr....",
    "........rrrrr.....",
    "........rrrr......",
    "........rrr.......",
    "........rr........",
    "........r.........",
};

// ---- check box -----------------------------------------------------------------------
// The view shows only the left five columns of the mark (its clip inside the box).

const char* const xpm_Check[] = {
    "6 8 3 1",
    ". c #FFFFFF",
    "r c #FF0000",
    "p c #FF1F1F",
    "....p.",
    "...rr.",
    "...rp.",
    "p.rr..",
    "rrrp..",
    "prr...",
    ".rp...",
    "......",
};

const char* const xpm_Check_Off[] = {
    "6 8 4 1",
    ". c #FFFFFF",
    "r c #FF0000",
    "p c #FF1F1F",
    "k c #000000",
    "....k.",
    "...kr.",
    "...rk.",
    "p.rk..",
    "krkp..",
    "pkr...",
    ".rk...",
    "......",
};

const char* const xpm_Blank[] = {
    "18 18 1 1",
    ". c #FFFFFF",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
    "..................",
};

// ---- file status ---------------------------------------------------------------------

const char* const xpm_Status_Same[] = {
    "10 10 2 1",
    ". c #FFFFFF",
    "n c #000080",
    "..........",
    "..........",
    ".nnnnnnnn.",
    ".nnnnnnnn.",
    "..........",
    "..........",
    ".nnnnnnnn.",
    ".nnnnnnnn.",
    "..........",
    "..........",
};

const char* const xpm_Status_Band[] = {
    "10 10 3 1",
    ". c #FFFFFF",
    "n c #000080",
    "k c #000000",
    "..........",
    "..........",
    "nnnnn.....",
    "nnnnn.....",
    "......k...",
    ".....k.k.k",
    "nnnnn...k.",
    "nnnnn.....",
    "..........",
    "..........",
};

const char* const xpm_Status_Size[] = {
    "10 10 2 1",
    ". c #FFFFFF",
    "n c #000080",
    "......nn..",
    ".....n..n.",
    "nnnnn...n.",
    "nnnnn..n..",
    "......n...",
    "......n...",
    "nnnnn.....",
    "nnnnn.n...",
    "..........",
    "..........",
};

const char* const xpm_Status_Dst_Newer[] = {
    "10 10 2 1",
    ". c #FFFFFF",
    "n c #000080",
    "......n...",
    ".....nn...",
    "....nnn...",
    "...nnnn...",
    "..nnnnn...",
    "..nnnnn...",
    "...nnnn...",
    "....nnn...",
    ".....nn...",
    "......n...",
};

const char* const xpm_Status_Src_Newer[] = {
    "10 10 2 1",
    ". c #FFFFFF",
    "n c #000080",
    "...n......",
    "...nn.....",
    "...nnn....",
    "...nnnn...",
    "...nnnnn..",
    "...nnnnn..",
    "...nnnn...",
    "...nnn....",
    "...nn.....",
    "...n......",
};

// ---- folder difference ---------------------------------------------------------------

const char* const xpm_Folder_Same[] = {
    "9 7 2 1",
    ". c #FFFFFF",
    "k c #000000",
    ".........",
    ".kkkkkkk.",
    ".kkkkkkk.",
    ".........",
    ".kkkkkkk.",
    ".kkkkkkk.",
    ".........",
};

const char* const xpm_Folder_Diff[] = {
    "9 7 2 1",
    ". c #FFFFFF",
    "k c #000000",
    "....k....",
    "...k.k...",
    "..k...k..",
    ".k.....k.",
    "..k...k..",
    "...k.k...",
    "....k....",
};

// ---- folder open state ---------------------------------------------------------------

const char* const xpm_Open_Closed[] = {
    "12 11 3 1",
    ". c #FFFFFF",
    "k c #000000",
    "n c #000080",
    "....kkkk....",
    "..kknnnnkk..",
    ".knnnnnnnnk.",
    ".knnnnnnnnk.",
    "knnnnnnnnnnk",
    "knnnnnkkkkkk",
    "knnnnnnnnnnk",
    ".knnnnnnnnk.",
    ".knnnnnnnnk.",
    "..kknnnnkk..",
    "....kkkk....",
};

const char* const xpm_Open_Opening[] = {
    "12 11 3 1",
    ". c #FFFFFF",
    "k c #000000",
    "n c #000080",
    "....kkkk....",
    "..kknnnnkk..",
    ".knnnnnnnnk.",
    ".knnnnnnkkk.",
    "knnnnnnkk...",
    "knnnnnk.....",
    "knnnnnnkk...",
    ".knnnnnnkkk.",
    ".knnnnnnnnk.",
    "..kknnnnkk..",
    "....kkkk....",
};

const char* const xpm_Open_None[] = {
    "12 11 1 1",
    ". c #FFFFFF",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
    "............",
};

const char* const xpm_Open_Open[] = {
    "12 11 3 1",
    ". c #FFFFFF",
    "k c #000000",
    "n c #000080",
    "....kkkk....",
    "..kknnnk....",
    ".knnnnnk....",
    ".knnnnk.....",
    "knnnnnk.....",
    "knnnnk......",
    "knnnnnk.....",
    ".knnnnk.....",
    ".knnnnnk....",
    "..kknnnk....",
    "....kkkk....",
};
