// quillmere-cli schedule / unschedule / schedules: systemd user timers that back up a pair
// of folders named by a setting file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Writes BASE.service and BASE.timer for the setting file (see Schedule_Unit_Base) into the
// user unit folder, running this program with --backup --notify, the comparison options
// pass_opts and the file's absolute path, at WHEN (hourly, daily, weekly or an OnCalendar=
// expression). With a user systemd instance running it reloads and enables the timer,
// otherwise it prints the commands that do. 0 done, 2 refused (a line on err says why).
int Schedule_Command(const std::string& file, const std::string& when, const std::vector<std::string>& pass_opts,
                     FILE* out, FILE* err);
// Disables and removes both units of the setting file, the timer's link in
// timers.target.wants and the folders made for them that are left empty. 0 done, 1 there
// was no schedule for that file, 2 something could not be removed.
int Unschedule_Command(const std::string& file, FILE* out, FILE* err);
// One line per timer of ours: its name, WHEN, the setting file and, when a user instance can
// tell, the next run. 0.
int List_Schedules_Command(FILE* out, FILE* err);

// The user unit folder: $XDG_CONFIG_HOME/systemd/user (when absolute), else
// ~/.config/systemd/user. Empty when neither can be told.
std::string User_Unit_Dir();
