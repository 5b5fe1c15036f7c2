// The reason line under a failure, as the backup and the deletion put it.
#include <cerrno>
#include <gtest/gtest.h>

#include "ops/disk/fail_reason.h"

TEST(FailReason, CommonErrorsInJapaneseOthersInTheSystemsWords)
{
    // Those a user meets in Japanese; one nobody meets in the system's words.
    const struct {
        int err;
        const char* line;
    } cases[] = {
        {EACCES, "          理由: アクセス権がありません (EACCES)\n"},
        {EPERM, "          理由: アクセス権がありません (EPERM)\n"},
        {ENOSPC, "          理由: 空き容量がありません (ENOSPC)\n"},
        {EDQUOT, "          理由: 空き容量がありません (EDQUOT)\n"},
        {EROFS, "          理由: 書き込みできないファイルシステムです (EROFS)\n"},
        {ENAMETOOLONG, "          理由: 名前が長すぎます (ENAMETOOLONG)\n"},
        {ENOENT, "          理由: 見つかりません (ENOENT)\n"},
        {ENOTEMPTY, "          理由: フォルダが空ではありません (ENOTEMPTY)\n"},
        {EBUSY, "          理由: 使用中です (EBUSY)\n"},
        {EXDEV, "          理由: 別のファイルシステムへは移動できません (EXDEV)\n"},
        {ENOTDIR, "          理由: フォルダではありません (ENOTDIR)\n"},
        {EISDIR, "          理由: フォルダです (EISDIR)\n"},
        {ELOOP, "          理由: シンボリックリンクが多すぎるか、ループしています (ELOOP)\n"},
        {EIO, "          理由: 入出力エラーです (EIO)\n"},
        {ETIMEDOUT, "          理由: 時間切れです (ETIMEDOUT)\n"},
        {ENOTCONN, "          理由: 接続が切れています (ENOTCONN)\n"},
        {EEXIST, "          理由: 同じ名前のものが既にあります (EEXIST)\n"},
        {EDOM, "          理由: Numerical argument out of domain (EDOM)\n"},
        {0, "          理由: unknown error\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Reason_Line(wxString(), c.err).utf8_string(), c.line) << c.err;
    // A reason of its own is said instead, the error's name still follows.
    EXPECT_EQ(Reason_Line(wxString::FromUTF8("書き込み禁止です"), EEXIST).utf8_string(),
              "          理由: 書き込み禁止です (EEXIST)\n");
    EXPECT_EQ(Reason_Line(wxString::FromUTF8("書き込み禁止です"), 0).utf8_string(), "          理由: 書き込み禁止です\n");
}
