#include "cli/cli_history.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "jobs/job_progress.h"
#include "ops/catalog/catalog.h"
#include "ops/disk/held_root.h"
#include "settings/setting_file.h"
#include "settings/setting_file_sink.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

namespace {

// Takes the destination a setting file names, opening nothing.
class Destination_OF : public Setting_File_SINK {
public:
    int Open_RootFolder_OneSide(const wxString& path, int side) override
    {
        if (side == 1) m_Path = path;
        return 0;
    }
    void Set_DiffChk_Box(bool) override {}
    void Set_Auto_Backup_Request(int16_t) override {}
    void Log_Line(const wxString&) override {}
    wxString m_Path;
};

std::string Local_Time(int64_t ns)
{
    const time_t sec = (time_t)(ns / 1000000000LL);
    struct tm tm;
    char buf[32];
    if (!localtime_r(&sec, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
    return buf;
}

std::string Iso_Utc(int64_t ns)
{
    if (ns <= 0) return std::string();
    const time_t sec = (time_t)(ns / 1000000000LL);
    struct tm tm;
    char buf[32];
    if (!gmtime_r(&sec, &tm) || !strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm)) return std::string();
    return buf;
}

std::string Safe(const std::string& bytes)
{
    return std::string(Log_Safe(From_FS(bytes)).utf8_str());
}

}  // namespace

std::string History_Line(const Catalog_RUN& run)
{
    static const char* const done[3] = {"copied", "verified", "restored"};
    const char* what = run.m_Kind >= 0 && run.m_Kind < 3 ? done[run.m_Kind] : "handled";
    std::string line = Local_Time(run.m_Start_Ns) + "  ";
    char kind[16];
    std::snprintf(kind, sizeof kind, "%-8s", Catalog_Run_Kind_Name(run.m_Kind));
    line += kind;
    line += std::string(what) + " " + std::string(Format_Num_Comma((uint64_t)std::max<int64_t>(0, run.m_Files)).utf8_str()) +
            " files (" + std::string(Format_Bytes(run.m_Bytes).utf8_str()) + ")";
    line += ", failures " + std::to_string(run.m_Failures);
    if (run.m_End_Ns > 0 && run.m_Exit_Status >= 0) {
        line += ", exit " + std::to_string(run.m_Exit_Status);
        line += ", " + std::string(Format_Duration((run.m_End_Ns - run.m_Start_Ns) / 1000000).utf8_str());
    } else {
        line += ", unfinished";
    }
    line += "  log: " + (run.m_Log_Path.empty() ? std::string("(none)") : Safe(run.m_Log_Path));
    return line;
}

std::string History_Json(const Catalog_RUN& run)
{
    const nlohmann::json j = {{"type", "run"},
                              {"id", run.m_Id},
                              {"kind", Catalog_Run_Kind_Name(run.m_Kind)},
                              {"start", Iso_Utc(run.m_Start_Ns)},
                              {"end", Iso_Utc(run.m_End_Ns)},
                              {"files", run.m_Files},
                              {"bytes", run.m_Bytes},
                              {"failures", run.m_Failures},
                              {"exit", run.m_End_Ns > 0 ? run.m_Exit_Status : -1},
                              {"log", Safe(run.m_Log_Path)}};
    return j.dump();
}

int History_Command(const std::string& target, bool json, FILE* out, FILE* err)
{
    auto Fail = [&](const std::string& why) {
        std::fprintf(err, "quillmere-cli: %s: %s\n", Safe(target).c_str(), why.c_str());
        if (json) {
            const nlohmann::json j = {{"type", "summary"}, {"command", "history"}, {"exit", 2}, {"runs", 0}, {"log", ""}};
            std::fprintf(out, "%s\n", j.dump().c_str());
        }
        return 2;
    };
    std::string dest = target;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        Destination_OF sink;
        wxString why;
        if (Read_SettingFile(From_FS(target), sink, &why) != 0) return Fail(std::string(why.utf8_str()));
        if (sink.m_Path.empty()) return Fail("names no destination folder (a .Destination line)");
        dest = To_FS(sink.m_Path);
    }
    const int fd = Open_Root_Dir(dest, st);
    if (fd < 0) return Fail(std::string("the destination folder cannot be opened: ") + std::strerror(-fd));
    Catalog_DB db;
    std::string note;
    const int r = db.Open(fd, dest, false, &note);
    ::close(fd);
    if (r == cat_No_Catalog) return Fail("no catalogue: no run has recorded anything there yet");
    if (r != cat_Ok) return Fail("the catalogue cannot be read: " + db.Error_Text());
    std::vector<Catalog_RUN> runs;
    if (db.List_Runs(runs) != cat_Ok) return Fail("the catalogue cannot be read: " + db.Error_Text());
    for (const Catalog_RUN& run : runs) std::fprintf(out, "%s\n", (json ? History_Json(run) : History_Line(run)).c_str());
    if (json) {
        const nlohmann::json j = {{"type", "summary"}, {"command", "history"}, {"exit", 0}, {"runs", runs.size()}, {"log", ""}};
        std::fprintf(out, "%s\n", j.dump().c_str());
    }
    std::fflush(out);
    return 0;
}
