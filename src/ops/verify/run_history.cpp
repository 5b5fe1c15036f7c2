#include "ops/verify/run_history.h"

#include <cstring>
#include <ctime>

#include "jobs/job_progress.h"
#include "ops/disk/held_root.h"
#include "util/fs_names.h"
#include "util/text_utils.h"

int Read_Run_History(const wxString& destination, std::vector<Catalog_RUN>& out, wxString* why)
{
    Held_ROOT held;
    const int r = held.Open(destination);
    if (r != 0) {
        if (why) *why = wxString::FromUTF8(std::strerror(-r));
        return -1;
    }
    Catalog_DB db;
    const int o = db.Open(held.Fd(), held.Path(), false);
    if (o == cat_No_Catalog) return 1;
    if (o != cat_Ok || db.List_Runs(out) != cat_Ok) {
        if (why) *why = From_FS(db.Error_Text());
        return -1;
    }
    return 0;
}

wxString Run_History_Line(const Catalog_RUN& run)
{
    static const char* const kinds[3] = {"バックアップ", "検証", "復元"};
    const time_t sec = (time_t)(run.m_Start_Ns / 1000000000LL);
    struct tm tm;
    char when[32] = "?";
    if (localtime_r(&sec, &tm)) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    const wxString dot = wxString::FromUTF8(" · ");
    wxString line = wxT("\r  ") + wxString(when) + wxT(" ") +
                    wxString::FromUTF8(run.m_Kind >= 0 && run.m_Kind < 3 ? kinds[run.m_Kind] : "?") + dot +
                    Format_Num_Comma((uint64_t)(run.m_Files > 0 ? run.m_Files : 0)) + wxString::FromUTF8(" ファイル (") +
                    Format_Bytes(run.m_Bytes) + wxT(")") + dot + wxString::FromUTF8("失敗 ") +
                    Format_Num_Comma((uint64_t)(run.m_Failures > 0 ? run.m_Failures : 0)) + wxString::FromUTF8(" 件");
    if (run.m_End_Ns > 0 && run.m_Exit_Status >= 0)
        line += dot + wxString::Format(wxString::FromUTF8("終了コード %d"), run.m_Exit_Status) + dot +
                Format_Duration((run.m_End_Ns - run.m_Start_Ns) / 1000000);
    else
        line += dot + wxString::FromUTF8("終わっていません");
    if (!run.m_Log_Path.empty()) line += dot + wxString::FromUTF8("ログ: ") + Log_Safe(From_FS(run.m_Log_Path));
    return line + wxT("\n");
}
