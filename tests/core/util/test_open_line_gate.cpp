// The program's own messages never split a log line that waits for its result.
#include <gtest/gtest.h>

#include "util/open_line_gate.h"

TEST(Open_Line_Gate, A_Message_Waits_For_The_Open_Line_To_Close)
{
    struct STEP {
        bool m_Own;  // a message of our own, else log text
        const char* m_Text;
        const char* m_Out;  // written at this step
    };
    const STEP steps[] = {
        {false, "a line\n", "a line\n"},
        {true, "own one\n", "own one\n"},  // nothing open: at once
        {false, "copy [x] -->", "copy [x] -->"},
        {true, "stopped\n", ""},           // held while the copy's line is open
        {true, "second\n", ""},
        {false, " : Ok\nnext -->", " : Ok\nstopped\nsecond\nnext -->"},
        {false, " : Error\n", " : Error\n"},
        {true, "late\n", "late\n"},
    };
    Open_Line_GATE gate;
    std::string all;
    for (const STEP& s : steps) {
        const wxString out = s.m_Own ? gate.Put_Own(wxString::FromUTF8(s.m_Text)) : gate.Pass(wxString::FromUTF8(s.m_Text));
        EXPECT_EQ(out.utf8_string(), s.m_Out) << s.m_Text;
        all += out.utf8_string();
    }
    EXPECT_EQ(all, "a line\nown one\ncopy [x] --> : Ok\nstopped\nsecond\nnext --> : Error\nlate\n");
    EXPECT_TRUE(gate.Drain().empty());
}

TEST(Open_Line_Gate, A_Line_That_Never_Closes_Is_Ended_Before_The_Held_Message)
{
    Open_Line_GATE gate;
    EXPECT_EQ(gate.Pass(wxT("copy [x] -->")), wxT("copy [x] -->"));
    EXPECT_TRUE(gate.Put_Own(wxT("stopped\n")).empty());
    EXPECT_TRUE(gate.Holds());
    EXPECT_EQ(gate.Drain(), wxT("\nstopped\n"));
    EXPECT_FALSE(gate.Line_Open());
    EXPECT_EQ(gate.Pass(wxT("more\n")), wxT("more\n"));
}
