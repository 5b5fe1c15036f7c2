#include "views/log_view.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <wx/clipbrd.h>
#include <wx/translation.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "views/accessible.h"
#include "views/popup_menus.h"

namespace {

const char* k_Lines_Dropped = "（古い行は省略されました。全体はログファイルにあります）";
const char* k_Last_Failure = "最後のエラーです";
const char* k_Latest = "最新の行へ";
const char* k_Pane_Name = "ログ";
const int k_Margin = 3;

const wxColour k_Failure_Colour(200, 0, 0);

}  // namespace

// ---------------------------------------------------------------------------------------------
// The store

Log_STORE::Log_STORE(int max_lines) : m_Max_Lines(max_lines)
{
    m_Lines.emplace_back();
}

bool Log_STORE::Is_Failure_Text(const std::string& utf8)
{
    return utf8.find(" : Error") != std::string::npos || utf8.find("エラー:") != std::string::npos ||
           utf8.find("理由:") != std::string::npos;
}

void Log_STORE::Close_Line(LINE& line)
{
    // Columns of a fixed-pitch font: a character of three or more bytes (the CJK ranges) is a
    // wide one. Only the horizontal scroll range uses this, so nothing is shaped for it.
    int cols = 0;
    for (unsigned char c : line.m_Utf8) {
        if (c < 0x80) ++cols;
        else if (c >= 0xE0) cols += 2;
        else if (c >= 0xC0) ++cols;
    }
    line.m_Columns = cols;
    line.m_Failure = Is_Failure_Text(line.m_Utf8);
    m_Widest = std::max(m_Widest, cols);
}

int64_t Log_STORE::Append(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* p = utf8.data();
    const char* const end = p + utf8.length();
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        LINE& last = m_Lines.back();
        last.m_Utf8.append(p, size_t((nl ? nl : end) - p));
        Close_Line(last);
        if (!nl) break;
        m_Lines.emplace_back();
        ++m_Complete;
        p = nl + 1;
    }
    if (m_Max_Lines > 1 && m_Complete > m_Max_Lines) return Drop_Oldest();
    return 0;
}

int64_t Log_STORE::Drop_Oldest()
{
    // A tenth at a time, so a full store is not cut at every append; one notice in front.
    const int64_t keep = std::max<int64_t>(1, m_Max_Lines - m_Max_Lines / 10) - 1;
    const int64_t remove = m_Complete - keep;
    m_Lines.erase(m_Lines.begin(), m_Lines.begin() + remove);
    LINE notice;
    notice.m_Utf8 = k_Lines_Dropped;
    Close_Line(notice);
    m_Lines.push_front(std::move(notice));
    m_Complete = keep + 1;
    return remove - 1;
}

wxString Log_STORE::All() const
{
    std::string all;
    size_t bytes = 0;
    for (const LINE& l : m_Lines) bytes += l.m_Utf8.size() + 1;
    all.reserve(bytes);
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        if (i > 0) all += '\n';
        all += m_Lines[i].m_Utf8;
    }
    return wxString::FromUTF8(all);
}

wxString Log_STORE::Range(int64_t a, int ca, int64_t b, int cb) const
{
    wxString out;
    for (int64_t i = a; i <= b && i < Count(); ++i) {
        const wxString line = Text(i);
        const size_t from = i == a ? std::min<size_t>(size_t(ca), line.length()) : 0;
        const size_t to = i == b ? std::min<size_t>(size_t(cb), line.length()) : line.length();
        if (to > from) out += line.Mid(from, to - from);
        if (i < b) out += wxT('\n');
    }
    return out;
}

int64_t Log_STORE::Find_Failure(int64_t from, int dir) const
{
    // A failure and its reason lines are one stop: only the first line of a run counts.
    for (int64_t i = from; i >= 0 && i < Count(); i += dir)
        if (m_Lines[(size_t)i].m_Failure && (i == 0 || !m_Lines[(size_t)i - 1].m_Failure)) return i;
    return -1;
}

int64_t Log_STORE::Failure_End(int64_t first) const
{
    int64_t i = first;
    while (i + 1 < Count() && m_Lines[(size_t)i + 1].m_Failure) ++i;
    return i;
}

// ---------------------------------------------------------------------------------------------
// The view

Log_VIEW::Log_VIEW(wxWindow* parent, const wxString& intro)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
               wxVSCROLL | wxHSCROLL | wxALWAYS_SHOW_SB | wxSUNKEN_BORDER | wxFULL_REPAINT_ON_RESIZE, "text")
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetCursor(wxCursor(wxCURSOR_IBEAM));
    m_Store.Append(intro);
    Bind(wxEVT_PAINT, &Log_VIEW::On_Paint, this);
    Bind(wxEVT_SIZE, &Log_VIEW::On_Size, this);
    Bind(wxEVT_KEY_DOWN, &Log_VIEW::On_Key, this);
    for (const wxEventTypeTag<wxMouseEvent>& t : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_RIGHT_DOWN})
        Bind(t, &Log_VIEW::On_Mouse, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_Dragging = false; });
    Bind(wxEVT_MOUSEWHEEL, &Log_VIEW::On_Wheel, this);
    for (const wxEventTypeTag<wxScrollWinEvent>& t :
         {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
          wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(t, &Log_VIEW::On_Scroll, this);
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& ev) { Show_Menu(ScreenToClient(ev.GetPosition())); });
    Bind(wxEVT_MENU, &Log_VIEW::On_Menu, this, ID_Log_Next_Error, ID_Log_Select_All);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& ev) { Refresh(); ev.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& ev) { Refresh(); ev.Skip(); });
    Update_Scrollbars();
    // Drawn by hand, so GTK tells a screen reader nothing of it by itself.
    Set_Accessible_Name(this, wxGetTranslation(wxString::FromUTF8(k_Pane_Name)), Access_ROLE::Log);
    Tell_Reader(m_Store.Count() - 1);
}

void Log_VIEW::Tell_Reader(int64_t line)
{
    // The last line is the open one: the newest complete line when it is still empty.
    if (line == m_Store.Count() - 1 && line > 0 && m_Store.Text(line).empty()) --line;
    if (line < 0 || line >= m_Store.Count()) return;
    wxString text = m_Store.Text(line);
    text.Trim(false);
    if (!m_Notice.empty()) text = m_Notice + wxT(" ") + text;
    Set_Accessible_Description(this, text);
}

bool Log_VIEW::SetFont(const wxFont& font)
{
    const bool changed = wxWindow::SetFont(font);
    m_Line_H = m_Char_W = 0;
    Update_Scrollbars();
    Refresh();
    return changed;
}

int Log_VIEW::Line_Height() const
{
    if (m_Line_H <= 0) m_Line_H = std::max(1, GetCharHeight() + 1);
    return m_Line_H;
}

int Log_VIEW::Char_Width() const
{
    if (m_Char_W <= 0) m_Char_W = std::max(1, GetCharWidth());
    return m_Char_W;
}

int Log_VIEW::Rows() const
{
    return std::max(1, GetClientSize().y / Line_Height());
}

bool Log_VIEW::At_End() const
{
    return m_Top + Rows() >= m_Store.Count();
}

int Log_VIEW::Text_X(const wxString& line, int chars) const
{
    if (chars <= 0) return 0;
    int w = 0, h = 0;
    GetTextExtent(line.Left(size_t(chars)), &w, &h);
    return w;
}

void Log_VIEW::Append(const wxString& text)
{
    const int64_t open_line = m_Store.Count() - 1;  // the open line may grow: redrawn if shown
    const int64_t dropped = m_Store.Append(text);
    if (dropped > 0) {
        auto shift = [dropped](Log_POS& p) {
            p.m_Line -= dropped;
            if (p.m_Line < 1) p = Log_POS{};  // its line is gone: the notice's start
        };
        shift(m_Anchor);
        shift(m_Caret);
        m_Top = std::max<int64_t>(0, m_Top - dropped);
    }
    if (m_Follow) {
        Tell_Reader(m_Store.Count() - 1);  // one change a batch, not one a line
        const int64_t top = std::max<int64_t>(0, m_Store.Count() - Rows());
        if (top != m_Top || dropped > 0 || open_line >= m_Top) {
            m_Top = top;
            Refresh();
        }
    } else if (dropped > 0 || open_line < m_Top + Rows() + 1) {
        Refresh();  // new lines below the shown ones only move the scroll bar
    }
    Update_Scrollbars();
}

void Log_VIEW::Update_Scrollbars()
{
    const int rows = Rows();
    const int64_t count = m_Store.Count();
    // Scroll bars count in lines; a store is bounded well inside an int.
    SetScrollbar(wxVERTICAL, int(m_Top), rows, int(std::max<int64_t>(count, 1)));
    const int cw = Char_Width();
    const int cols = m_Store.Widest_Columns() + 2;
    const int shown = std::max(1, (GetClientSize().x - k_Margin) / cw);
    SetScrollbar(wxHORIZONTAL, m_Left / cw, shown, std::max(cols, 1));
}

void Log_VIEW::Set_Top(int64_t top)
{
    top = std::max<int64_t>(0, std::min<int64_t>(top, m_Store.Count() - Rows()));
    if (top == m_Top) return;
    m_Top = top;
    Update_Scrollbars();
    Refresh();
}

void Log_VIEW::Set_Left(int left)
{
    const int cw = Char_Width();
    const int widest = (m_Store.Widest_Columns() + 2) * cw;
    left = std::max(0, std::min(left, widest - (GetClientSize().x - k_Margin)));
    if (left == m_Left) return;
    m_Left = left;
    Update_Scrollbars();
    Refresh();
}

void Log_VIEW::Scroll_To(int64_t top)
{
    Set_Top(top);
    m_Follow = At_End();
    Refresh();  // the "最新の行へ" button comes and goes with it
}

void Log_VIEW::Go_Top()
{
    Set_Top(0);
    m_Follow = false;
    Refresh();
}

void Log_VIEW::Go_Latest()
{
    m_Follow = true;
    m_Notice.clear();
    Tell_Reader(m_Store.Count() - 1);
    Set_Top(m_Store.Count() - Rows());
    Refresh();
}

int64_t Log_VIEW::Go_Failure(int dir)
{
    dir = dir < 0 ? -1 : 1;
    // From the caret's line when it is on screen, else from the screen's edge.
    int64_t from = m_Caret.m_Line;
    if (from < m_Top || from >= m_Top + Rows()) from = dir > 0 ? m_Top - 1 : m_Top + Rows();
    int64_t line = m_Store.Find_Failure(from + dir, dir);
    m_Notice.clear();
    if (line < 0) {
        line = m_Store.Find_Failure(dir > 0 ? 0 : m_Store.Count() - 1, dir);
        if (line < 0) {
            Refresh();
            return -1;
        }
        m_Notice = wxString::FromUTF8(k_Last_Failure);
    }
    const int64_t last = m_Store.Failure_End(line);
    m_Anchor = Log_POS{last, Line_Length(last)};
    m_Caret = Log_POS{line, 0};
    m_Follow = false;
    if (line < m_Top || last >= m_Top + Rows()) Set_Top(line - Rows() / 3);
    Set_Left(0);
    Refresh();
    Tell_Reader(line);
    return line;
}

wxRect Log_VIEW::Latest_Rect() const
{
    if (m_Follow || At_End()) return wxRect();
    const wxSize size = GetClientSize();
    int w = 0, h = 0;
    GetTextExtent(wxString::FromUTF8(k_Latest), &w, &h);
    const wxRect r(size.x - w - 20, size.y - h - 10, w + 14, h + 6);
    return r;
}

void Log_VIEW::Select_All()
{
    const int64_t last = m_Store.Count() - 1;
    m_Anchor = Log_POS{};
    m_Caret = Log_POS{last, Line_Length(last)};
    Refresh();
}

void Log_VIEW::Select(Log_POS anchor, Log_POS caret)
{
    auto clamp = [this](Log_POS p) {
        p.m_Line = std::max<int64_t>(0, std::min<int64_t>(p.m_Line, m_Store.Count() - 1));
        p.m_Char = std::max(0, std::min(p.m_Char, Line_Length(p.m_Line)));
        return p;
    };
    m_Anchor = clamp(anchor);
    m_Caret = clamp(caret);
    Refresh();
}

wxString Log_VIEW::Selected_Text() const
{
    const Log_POS a = std::min(m_Anchor, m_Caret), b = std::max(m_Anchor, m_Caret);
    return m_Store.Range(a.m_Line, a.m_Char, b.m_Line, b.m_Char);
}

bool Log_VIEW::Copy()
{
    if (!Has_Selection()) return false;
    wxClipboardLocker lock;
    if (!lock) return false;
    return wxTheClipboard->SetData(new wxTextDataObject(Selected_Text()));
}

Log_POS Log_VIEW::Hit(const wxPoint& pt) const
{
    Log_POS p;
    const int64_t row = pt.y < 0 ? -1 : pt.y / Line_Height();
    p.m_Line = std::max<int64_t>(0, std::min<int64_t>(m_Top + row, m_Store.Count() - 1));
    const wxString line = m_Store.Text(p.m_Line);
    const int x = pt.x + m_Left - k_Margin;
    if (x <= 0 || line.empty()) return p;
    // Only the line under the pointer is measured.
    wxClientDC dc(const_cast<Log_VIEW*>(this));
    dc.SetFont(GetFont());
    wxArrayInt widths;
    dc.GetPartialTextExtents(line, widths);
    int prev = 0;
    p.m_Char = (int)line.length();
    for (size_t i = 0; i < widths.size(); ++i) {
        if (x < (prev + widths[i]) / 2) {
            p.m_Char = (int)i;
            break;
        }
        prev = widths[i];
    }
    return p;
}

void Log_VIEW::Caret_Into_View()
{
    const int rows = Rows();
    if (m_Caret.m_Line < m_Top) Set_Top(m_Caret.m_Line);
    else if (m_Caret.m_Line >= m_Top + rows) Set_Top(m_Caret.m_Line - rows + 1);
    m_Follow = At_End();
}

void Log_VIEW::Move_Caret(Log_POS to, bool extend)
{
    to.m_Line = std::max<int64_t>(0, std::min<int64_t>(to.m_Line, m_Store.Count() - 1));
    to.m_Char = std::max(0, std::min(to.m_Char, Line_Length(to.m_Line)));
    m_Caret = to;
    if (!extend) m_Anchor = to;
    Caret_Into_View();
    Refresh();
}

void Log_VIEW::On_Size(wxSizeEvent& ev)
{
    if (m_Follow) m_Top = std::max<int64_t>(0, m_Store.Count() - Rows());
    else m_Top = std::max<int64_t>(0, std::min<int64_t>(m_Top, m_Store.Count() - Rows()));
    Update_Scrollbars();
    Refresh();
    ev.Skip();
}

void Log_VIEW::On_Paint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    ++m_Paints;
    const int lh = Line_Height();
    const wxColour text_colour = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour sel_back = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    const wxColour sel_text = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    const Log_POS a = std::min(m_Anchor, m_Caret), b = std::max(m_Anchor, m_Caret);
    const bool selection = Has_Selection();
    const int x0 = k_Margin - m_Left;
    for (int r = 0; r * lh < size.y; ++r) {
        const int64_t i = m_Top + r;
        if (i >= m_Store.Count()) break;
        const wxString line = m_Store.Text(i);
        const int y = r * lh;
        ++m_Painted_Lines;
        dc.SetTextForeground(m_Store.Is_Failure(i) ? k_Failure_Colour : text_colour);
        dc.DrawText(line, x0, y);
        if (selection && i >= a.m_Line && i <= b.m_Line) {
            const int c0 = i == a.m_Line ? a.m_Char : 0;
            const int c1 = i == b.m_Line ? b.m_Char : (int)line.length();
            const int left = x0 + Text_X(line, c0);
            int right = x0 + Text_X(line, c1);
            if (i < b.m_Line) right += Char_Width();  // the line break is part of it
            if (right > left) {
                const wxRect hl(left, y, right - left, lh);
                dc.SetBrush(wxBrush(sel_back));
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.DrawRectangle(hl);
                wxDCClipper clip(dc, hl);
                dc.SetTextForeground(sel_text);
                dc.DrawText(line, x0, y);
            }
        }
        if (HasFocus() && i == m_Caret.m_Line) {
            const int x = x0 + Text_X(line, m_Caret.m_Char);
            dc.SetPen(wxPen(text_colour));
            dc.DrawLine(x, y, x, y + lh);
        }
    }
    // Away from the end: a button back to the newest line, and what a step through the
    // failures had to say.
    const wxRect latest = Latest_Rect();
    if (!latest.IsEmpty()) {
        dc.SetPen(wxPen(wxColour(90, 90, 90)));
        dc.SetBrush(wxBrush(wxColour(240, 240, 200)));
        dc.DrawRoundedRectangle(latest, 4);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawText(wxString::FromUTF8(k_Latest), latest.x + 7, latest.y + 3);
    }
    if (!m_Notice.empty()) {
        int w = 0, h = 0;
        dc.GetTextExtent(m_Notice, &w, &h);
        const wxRect note(size.x - w - 20, 4, w + 14, h + 6);
        dc.SetPen(wxPen(k_Failure_Colour));
        dc.SetBrush(wxBrush(wxColour(255, 240, 240)));
        dc.DrawRoundedRectangle(note, 4);
        dc.SetTextForeground(k_Failure_Colour);
        dc.DrawText(m_Notice, note.x + 7, note.y + 3);
    }
}

void Log_VIEW::On_Key(wxKeyEvent& ev)
{
    const int key = ev.GetKeyCode();
    const bool shift = ev.ShiftDown(), ctrl = ev.ControlDown();
    if (key != WXK_F8 && !m_Notice.empty()) {
        m_Notice.clear();
        Refresh();
    }
    const int64_t last = m_Store.Count() - 1;
    const int rows = Rows();
    // Shift with the caret off screen starts the selection where the user is looking.
    auto from_view = [&](bool down) {
        if (Has_Selection() || (m_Caret.m_Line >= m_Top && m_Caret.m_Line < m_Top + rows)) return;
        const int64_t line = down ? m_Top : std::min<int64_t>(last, m_Top + rows - 1);
        m_Anchor = m_Caret = Log_POS{line, 0};
    };
    auto line_step = [&](int64_t lines) {
        if (!shift) return Scroll_To(m_Top + lines);
        from_view(lines > 0);
        Move_Caret(Log_POS{m_Caret.m_Line + lines, m_Caret.m_Char}, true);
    };
    switch (key) {
    case WXK_F8:
        Go_Failure(shift ? -1 : 1);
        return;
    case WXK_UP: return line_step(-1);
    case WXK_DOWN: return line_step(1);
    case WXK_PAGEUP: return line_step(-rows);
    case WXK_PAGEDOWN: return line_step(rows);
    case WXK_HOME:
        if (ctrl && shift) return Move_Caret(Log_POS{}, true);
        if (ctrl) return Go_Top();
        if (shift) return Move_Caret(Log_POS{m_Caret.m_Line, 0}, true);
        return Set_Left(0);
    case WXK_END:
        if (ctrl && shift) return Move_Caret(Log_POS{last, Line_Length(last)}, true);
        if (shift) return Move_Caret(Log_POS{m_Caret.m_Line, Line_Length(m_Caret.m_Line)}, true);
        return Go_Latest();
    case WXK_LEFT:
    case WXK_RIGHT: {
        const int d = key == WXK_LEFT ? -1 : 1;
        if (!shift) return Set_Left(m_Left + d * 4 * Char_Width());
        from_view(d > 0);
        Log_POS to = m_Caret;
        to.m_Char += d;
        if (to.m_Char < 0 && to.m_Line > 0) to = Log_POS{to.m_Line - 1, Line_Length(to.m_Line - 1)};
        else if (to.m_Char > Line_Length(to.m_Line) && to.m_Line < last) to = Log_POS{to.m_Line + 1, 0};
        return Move_Caret(to, true);
    }
    case WXK_MENU:
    case WXK_WINDOWS_MENU:
        return Show_Menu(wxDefaultPosition);
    case WXK_F10:
        if (shift) return Show_Menu(wxDefaultPosition);
        break;
    case 'A':
        if (ctrl && !shift) return Select_All();
        break;
    case 'C':
        if (ctrl && !shift) {
            Copy();
            return;
        }
        break;
    case WXK_INSERT:
        if (ctrl) {
            Copy();
            return;
        }
        break;
    default:
        break;
    }
    ev.Skip();
}

void Log_VIEW::On_Mouse(wxMouseEvent& ev)
{
    const wxEventType type = ev.GetEventType();
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_LEFT_DCLICK) {
        SetFocus();
        if (!m_Notice.empty()) m_Notice.clear();
    }
    if (type == wxEVT_LEFT_DOWN) {
        if (Latest_Rect().Contains(ev.GetPosition())) return Go_Latest();
        const Log_POS p = Hit(ev.GetPosition());
        m_Caret = p;
        if (!ev.ShiftDown()) m_Anchor = p;
        m_Dragging = true;
        if (!HasCapture()) CaptureMouse();
        Refresh();
    } else if (type == wxEVT_LEFT_DCLICK) {
        const Log_POS p = Hit(ev.GetPosition());
        Select(Log_POS{p.m_Line, 0}, Log_POS{p.m_Line, Line_Length(p.m_Line)});
    } else if (type == wxEVT_MOTION) {
        if (!m_Dragging || !ev.LeftIsDown()) return;
        // Beyond an edge the view scrolls a line per move toward the pointer.
        Move_Caret(Hit(ev.GetPosition()), true);
    } else if (type == wxEVT_LEFT_UP) {
        if (HasCapture()) ReleaseMouse();
        // A quick drag may bring its release before any move: the release ends it.
        if (m_Dragging) Move_Caret(Hit(ev.GetPosition()), true);
        // As everywhere on X11: what the pointer selected can be pasted with the middle button.
        if (m_Dragging && Has_Selection()) {
            wxTheClipboard->UsePrimarySelection(true);
            if (wxTheClipboard->Open()) {
                wxTheClipboard->SetData(new wxTextDataObject(Selected_Text()));
                wxTheClipboard->Close();
            }
            wxTheClipboard->UsePrimarySelection(false);
        }
        m_Dragging = false;
    } else if (type == wxEVT_RIGHT_DOWN) {
        ev.Skip();  // the context menu follows
        Refresh();
    }
}

void Log_VIEW::On_Wheel(wxMouseEvent& ev)
{
    const int delta = ev.GetWheelDelta() > 0 ? ev.GetWheelDelta() : 120;
    const int steps = -ev.GetWheelRotation() / delta;
    if (ev.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || ev.ShiftDown())
        Set_Left(m_Left - steps * 4 * Char_Width());
    else
        Scroll_To(m_Top + steps * std::max(1, ev.GetLinesPerAction()));
}

void Log_VIEW::On_Scroll(wxScrollWinEvent& ev)
{
    const bool vertical = ev.GetOrientation() == wxVERTICAL;
    const wxEventType t = ev.GetEventType();
    const int64_t page = vertical ? Rows() : std::max(1, GetClientSize().x / Char_Width() - 2);
    const int64_t cur = vertical ? m_Top : m_Left / Char_Width();
    int64_t to = cur;
    if (t == wxEVT_SCROLLWIN_TOP) to = 0;
    else if (t == wxEVT_SCROLLWIN_BOTTOM) to = INT32_MAX;
    else if (t == wxEVT_SCROLLWIN_LINEUP) to = cur - 1;
    else if (t == wxEVT_SCROLLWIN_LINEDOWN) to = cur + 1;
    else if (t == wxEVT_SCROLLWIN_PAGEUP) to = cur - page;
    else if (t == wxEVT_SCROLLWIN_PAGEDOWN) to = cur + page;
    else to = ev.GetPosition();
    if (vertical) Scroll_To(to);
    else Set_Left(int(std::min<int64_t>(to, INT32_MAX / 64)) * Char_Width());
}

wxMenu* Log_VIEW::Make_Menu() const
{
    auto* menu = new wxMenu;
    // The interface's text (its Japanese is the msgid) and the shortcut after it.
    auto T = [](const char* utf8, const char* keys) { return wxGetTranslation(wxString::FromUTF8(utf8)) + keys; };
    menu->Append(ID_Log_Copy, T("コピー", "\tCtrl+C"))->Enable(Has_Selection());
    menu->Append(ID_Log_Select_All, T("すべて選択", "\tCtrl+A"));
    menu->AppendSeparator();
    menu->Append(ID_Log_Next_Error, T("次のエラー", "\tF8"));
    menu->Append(ID_Log_Prev_Error, T("前のエラー", "\tShift+F8"));
    menu->Append(ID_Log_Latest, T("最新の行へ", "\tEnd"))->Enable(!m_Follow);
    return menu;
}

void Log_VIEW::Show_Menu(const wxPoint& at)
{
    wxPoint pos = at;
    if (pos == wxDefaultPosition || !GetClientRect().Contains(pos)) {
        // From the keyboard: at the caret's line when it is shown, else at the top left.
        const int64_t row = m_Caret.m_Line - m_Top;
        pos = wxPoint(k_Margin + 10, row >= 0 && row < Rows() ? int(row + 1) * Line_Height() : Line_Height());
    }
    std::unique_ptr<wxMenu> menu(Make_Menu());
    Popup_Tracked_Menu(this, menu.get(), pos.x, pos.y);
}

void Log_VIEW::On_Menu(wxCommandEvent& ev)
{
    switch (ev.GetId()) {
    case ID_Log_Next_Error: Go_Failure(1); break;
    case ID_Log_Prev_Error: Go_Failure(-1); break;
    case ID_Log_Latest: Go_Latest(); break;
    case ID_Log_Copy: Copy(); break;
    case ID_Log_Select_All: Select_All(); break;
    default: ev.Skip(); break;
    }
}
