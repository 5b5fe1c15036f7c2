// quillmere-cli: check or back up a pair of folders without a window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <wx/app.h>
#include <wx/init.h>

#include "cli/cli_driver.h"
#include "model/compare_settings.h"
#include "util/fs_names.h"

namespace {

const char* k_Usage =
    "Usage: quillmere-cli [OPTIONS] check SOURCE DESTINATION\n"
    "       quillmere-cli [OPTIONS] backup SOURCE DESTINATION\n"
    "\n"
    "  check    compares the two folder trees and prints the log of the check, then one\n"
    "           line per top-level entry that differs.\n"
    "           Exit status: 0 nothing differs, 1 something differs, 2 trouble.\n"
    "  backup   copies what is missing or newer on the source into the destination (never\n"
    "           deletes, never overwrites a newer destination file), then reads the\n"
    "           destination again and checks it. Exit status: 0 every copy succeeded,\n"
    "           1 a copy failed, 2 trouble.\n"
    "\n"
    "Options:\n"
    "  --dead-band N     seconds two equal-sized files may differ in time and still count\n"
    "                    as the same (default 2)\n"
    "  --case-sensitive  pair names of the two sides by exact letter case (default: ignore\n"
    "                    case when pairing)\n"
    "  --help            show this text\n";

int Usage_Error(const char* msg)
{
    std::fprintf(stderr, "quillmere-cli: %s\n\n%s", msg, k_Usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(k_Usage, stdout);
            return 0;
        } else if (a == "--case-sensitive") {
            g_Case_Sensitive = 1;
        } else if (a == "--dead-band") {
            if (i + 1 >= argc) return Usage_Error("--dead-band needs a number of seconds");
            char* end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || v < 0 || v > 1000000) return Usage_Error("--dead-band needs a number of seconds");
            g_DeadBand_Sec = (int)v;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return Usage_Error(("unknown option " + a).c_str());
        } else {
            args.push_back(a);
        }
    }
    if (args.size() != 3 || (args[0] != "check" && args[0] != "backup")) return Usage_Error("expected a command and two folders");

    wxApp::SetInstance(new wxAppConsole());
    wxInitializer init(argc, argv);
    if (!init.IsOk()) {
        std::fprintf(stderr, "quillmere-cli: cannot initialise\n");
        return 2;
    }
    Init_FileName_Conv();
    const wxString src = From_FS(args[1]), dst = From_FS(args[2]);
    Cli_DRIVER driver;
    return args[0] == "check" ? driver.Run_Check(src, dst) : driver.Run_Backup(src, dst);
}
