// The log pane: a store of lines and a view that draws only the lines on screen, so what the
// pane costs follows what is visible, not how many lines a run puts. It follows the newest
// line only while the view is at the end; selection, copy and select all work on the whole
// store. Lines that tell of a failure are drawn in red and can be stepped through.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <wx/string.h>
#include <wx/window.h>

class wxMenu;

// Command ids of the pane (its context menu, the frame's keys): 7100-7199 belong to the pane.
enum {
    ID_Log_Next_Error = 7100,
    ID_Log_Prev_Error = 7101,
    ID_Log_Latest = 7102,
    ID_Log_Copy = 7103,
    ID_Log_Select_All = 7104,
};

// The lines the pane keeps: complete lines and the open last one (always there, maybe empty),
// as UTF-8. Beyond the bound the oldest lines go, a tenth at a time, and one notice line in
// front says so.
class Log_STORE {
public:
    explicit Log_STORE(int max_lines = k_Default_Max_Lines);
    static constexpr int k_Default_Max_Lines = 100000;

    // text may end inside a line: the next append continues it. Returns how many lines were
    // dropped in front (the notice is counted as kept).
    int64_t Append(const wxString& text);
    void Set_Max_Lines(int max_lines) { m_Max_Lines = max_lines; }
    int Max_Lines() const { return m_Max_Lines; }

    int64_t Count() const { return (int64_t)m_Lines.size(); }
    wxString Text(int64_t i) const { return wxString::FromUTF8(m_Lines[(size_t)i].m_Utf8); }
    bool Is_Failure(int64_t i) const { return m_Lines[(size_t)i].m_Failure; }
    int Columns(int64_t i) const { return m_Lines[(size_t)i].m_Columns; }
    int Widest_Columns() const { return m_Widest; }
    // The whole store as text: the lines joined by line breaks.
    wxString All() const;
    // Text from (line a, char ca) up to (line b, char cb), b after a.
    wxString Range(int64_t a, int ca, int64_t b, int cb) const;
    // The first line of the next run of failure lines (a failure and its reasons) from
    // `from` on (dir 1) or back (dir -1), or -1; and the last line of the run at `first`.
    int64_t Find_Failure(int64_t from, int dir) const;
    int64_t Failure_End(int64_t first) const;

    // " : Error", "エラー:" or "理由:" in the line.
    static bool Is_Failure_Text(const std::string& utf8);

private:
    struct LINE {
        std::string m_Utf8;
        int m_Columns = 0;  // display columns, wide characters counted twice
        bool m_Failure = false;
    };
    void Close_Line(LINE& line);
    int64_t Drop_Oldest();

    std::deque<LINE> m_Lines;
    int64_t m_Complete = 0;  // lines ended by a line break (all but the open one)
    int m_Max_Lines;
    int m_Widest = 0;
};

// A place in the store: a line and a character of it (wxString index).
struct Log_POS {
    int64_t m_Line = 0;
    int m_Char = 0;
    bool operator<(const Log_POS& o) const { return m_Line != o.m_Line ? m_Line < o.m_Line : m_Char < o.m_Char; }
    bool operator==(const Log_POS& o) const { return m_Line == o.m_Line && m_Char == o.m_Char; }
};

class Log_VIEW : public wxWindow {
public:
    Log_VIEW(wxWindow* parent, const wxString& intro);

    // The store.
    void Append(const wxString& text);
    void Set_Max_Lines(int max_lines) { m_Store.Set_Max_Lines(max_lines); }
    const Log_STORE& Store() const { return m_Store; }
    // As a text control would answer: the whole text, and its lines (the open one counted).
    wxString GetValue() const { return m_Store.All(); }
    int GetNumberOfLines() const { return (int)m_Store.Count(); }

    // Where the view is.
    int64_t Top_Line() const { return m_Top; }
    int Rows() const;  // whole lines that fit
    int Line_Height() const;
    bool Following() const { return m_Follow; }
    bool At_End() const;
    void Scroll_To(int64_t top);  // as the user scrolls: follows again only at the end
    void Go_Top();                // Ctrl+Home: stays there whatever comes
    void Go_Latest();             // End, the "最新の行へ" button: follows again
    // Moves the view to the next (dir 1) or previous (dir -1) failure from the caret's line,
    // selecting its lines (the failure and its reasons); past the last one it starts again and says "最後のエラーです".
    // Returns the line, or -1 when there is none.
    int64_t Go_Failure(int dir);
    const wxString& Notice() const { return m_Notice; }
    // Where the "最新の行へ" button is drawn (empty while following).
    wxRect Latest_Rect() const;

    // Selection and copy.
    void Select_All();
    void Select(Log_POS anchor, Log_POS caret);
    bool Has_Selection() const { return !(m_Anchor == m_Caret); }
    wxString Selected_Text() const;
    bool Copy();  // to the clipboard; false when nothing is selected or it cannot be opened
    Log_POS Caret() const { return m_Caret; }
    Log_POS Anchor() const { return m_Anchor; }
    Log_POS Hit(const wxPoint& pt) const;  // the place under a point of the client area

    // The context menu (copy, select all, the failures, the newest line); tests inspect it.
    wxMenu* Make_Menu() const;
    int64_t m_Paints = 0;         // paints so far, and the lines they drew (the bench looks)
    int64_t m_Painted_Lines = 0;

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }
    bool SetFont(const wxFont& font) override;

private:
    void On_Paint(wxPaintEvent& ev);
    void On_Size(wxSizeEvent& ev);
    void On_Key(wxKeyEvent& ev);
    void On_Mouse(wxMouseEvent& ev);
    void On_Wheel(wxMouseEvent& ev);
    void On_Scroll(wxScrollWinEvent& ev);
    void On_Menu(wxCommandEvent& ev);
    void Show_Menu(const wxPoint& at);

    int Char_Width() const;
    int Text_X(const wxString& line, int chars) const;  // pixels to a character of a line
    void Set_Top(int64_t top);
    // What a screen reader is told of the pane besides its name: the line it should read now.
    void Tell_Reader(int64_t line);
    void Set_Left(int left);
    void Update_Scrollbars();
    void Caret_Into_View();
    void Move_Caret(Log_POS to, bool extend);
    int Line_Length(int64_t line) const { return (int)m_Store.Text(line).length(); }

    Log_STORE m_Store;
    int64_t m_Top = 0;  // first line shown
    int m_Left = 0;     // pixels scrolled to the right
    bool m_Follow = true;
    Log_POS m_Anchor, m_Caret;
    bool m_Dragging = false;
    wxString m_Notice;
    mutable int m_Line_H = 0, m_Char_W = 0;
};
