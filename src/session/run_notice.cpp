#include "session/run_notice.h"

#include "session/job_host.h"
#include "jobs/job_progress.h"
#include "util/text_utils.h"

Run_NOTICE Make_Run_Notice(int outcome, bool backup, const Progress_SNAPSHOT* summary, int errors,
                           const wxString& log_path)
{
    Run_NOTICE n;
    const char* title;
    if (outcome == 0) title = backup ? "Quillmere: バックアップが終わりました" : "Quillmere: 差異チェックが終わりました";
    else if (outcome == 1) title = backup ? "Quillmere: バックアップで失敗した項目があります" : "Quillmere: 差異があります";
    else if (outcome == 2) title = backup ? "Quillmere: バックアップを実行できませんでした" : "Quillmere: 差異チェックを実行できませんでした";
    else title = backup ? "Quillmere: バックアップは中止されました" : "Quillmere: 差異チェックは中止されました";
    n.m_Title = wxString::FromUTF8(title);
    if (summary) {
        // The summary line of the log, without its time-stamp mark and line end.
        wxString line = Backup_Summary_Line(*summary, errors, outcome > 2);
        line.Replace(wxT("\r"), wxEmptyString);
        n.m_Body = line.Trim();
    }
    if (outcome != 0 && !log_path.empty()) {
        if (!n.m_Body.empty()) n.m_Body += wxT("\n");
        n.m_Body += wxString::FromUTF8("ログファイル: ") + Log_Safe(log_path);
    }
    return n;
}
