// Text of the systemd user units that run a scheduled backup: names, quoting, file bodies.
// Pure functions on bytes (file names may be in any bytes), so they are tested alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// `systemd-escape STRING`: [A-Za-z0-9:_.] stay (a leading '.' does not), '/' becomes '-',
// every other byte \xNN.
std::string Systemd_Escape(const std::string& s);

// A short hash of the bytes, as 8 hex digits (FNV-1a), to tell same-named files apart.
std::string Short_Hash(const std::string& s);

// The units' name without suffix for a setting file at the absolute path abs_path:
// "quillmere-" + the escaped file name without ".qlmr" + "-" + Short_Hash(abs_path), the
// escaped name cut (at an escape's start) so that the whole is at most k_Max_Unit_Base long:
// then ".BASE.service" and its temporary name (".qlmr-tmp-" and 8 more) fit in a file name.
constexpr size_t k_Max_Unit_Base = 255 - 1 - 8 - 10 - 8;
std::string Schedule_Unit_Base(const std::string& abs_path);

// One argument of ExecStart=: double-quoted; '\' and '"' escaped, '%' written %%, '$' written
// $$, control bytes and bytes that are not valid UTF-8 written \xNN.
std::string Exec_Quote(const std::string& arg);

// A value for a free-text line (Description=, comments): '%' written %%, control bytes and
// invalid UTF-8 as \xNN, so no line can end early.
std::string Unit_Text(const std::string& s);

// WHEN as given for OnCalendar=; false (and why) when it could end the line or is empty.
bool Calendar_Text_Ok(const std::string& when, std::string* why);

struct Schedule_UNITS {
    std::string m_Service;  // file body of BASE.service
    std::string m_Timer;    // file body of BASE.timer
};

// The marker that says a unit file is ours, followed by the setting file's path (Unit_Text).
extern const char* const k_Schedule_Marker;

// The two unit bodies: the service runs argv (quoted one by one), the timer starts it at
// WHEN, Persistent so that a missed run happens at the next boot. made_dirs are noted in both,
// so that removing the schedule removes the folders it made once they are empty, also when
// the schedule was stopped after writing the service only.
Schedule_UNITS Make_Schedule_Units(const std::string& abs_setting_file, const std::vector<std::string>& argv,
                                   const std::string& when, const std::vector<std::string>& made_dirs);

// Reads back what Make_Schedule_Units wrote into a timer or a service: the setting file's path
// (its escapes undone), WHEN (timer only), and the folders made. False when the text is not one
// of ours. Any text is read without failing: what is not an escape of ours stays as it is.
bool Parse_Schedule_Timer(const std::string& timer_text, std::string* setting_file, std::string* when,
                          std::vector<std::string>* made_dirs);
