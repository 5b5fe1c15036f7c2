// The runs a destination's catalogue holds, for the window's log: read, newest first, and
// one line each.
#pragma once

#include <vector>
#include <wx/string.h>

#include "ops/catalog/catalog.h"

// The runs of the destination's catalogue, newest first. 0 read; 1 there is no catalogue;
// negative: it cannot be opened or read (why says what).
int Read_Run_History(const wxString& destination, std::vector<Catalog_RUN>& out, wxString* why);

// "\r  2027-01-01 06:42:00 検証 · 2 ファイル (12 B) · 失敗 1 件 · 終了コード 1 · 0:04 · ログ: PATH\n"
wxString Run_History_Line(const Catalog_RUN& run);
