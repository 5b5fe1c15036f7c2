// The notification at the end of an unattended command-line run.
#include "cli/cli_driver.h"
#include "session/desktop_notify.h"
#include "session/run_notice.h"

void Cli_DRIVER::Notify_End(int rc, bool backup_asked)
{
    const bool backup = backup_asked || m_Backup_Ran || m_Force_Backup || m_Auto_Backup_Request != 0;
    const Run_NOTICE n = Make_Run_Notice(rc, backup, m_Backup_Ran ? &m_Backup_Snapshot : nullptr,
                                         m_Backup_Result.m_Errors, m_Log_File.Path());
    Send_Desktop_Notification("quillmere-cli", std::string(n.m_Title.utf8_str()), std::string(n.m_Body.utf8_str()));
}
