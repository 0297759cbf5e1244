/*
 * Maps errno values to Japanese reason texts by a linear scan of a constant table. A compile-time
 * check keeps the table free of repeated values and empty texts. A value missing from the table
 * gets a generic text that carries its number.
 */
#include "platform/ErrnoText.h"

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace platform {

namespace {

struct Row {
    int error;
    std::string_view text;
};

// The errors a file read, write or replacement can meet, and a few a program start can.
constexpr Row kRows[] = {
    {EPERM, "操作が許可されていません"},
    {ENOENT, "ファイルまたはフォルダがありません"},
    {EIO, "入出力エラーが発生しました"},
    {ENXIO, "デバイスがありません"},
    {E2BIG, "引数が長すぎます"},
    {ENOEXEC, "実行できる形式ではありません"},
    {EBADF, "ファイルが開かれていません"},
    {ENOMEM, "メモリが足りません"},
    {EACCES, "アクセスが拒否されました"},
    {EBUSY, "使用中です"},
    {EEXIST, "すでに存在します"},
    {EXDEV, "別のファイル システムにはまたがれません"},
    {ENODEV, "デバイスがありません"},
    {ENOTDIR, "パスの途中にフォルダではないものがあります"},
    {EISDIR, "通常のファイルではありません"},
    {EINVAL, "パスまたは引数が不正です"},
    {ENFILE, "システムで開いているファイルが多すぎます"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ETXTBSY, "実行中のファイルです"},
    {EFBIG, "ファイルが大きすぎます"},
    {ENOSPC, "ディスクに空きがありません"},
    {ESPIPE, "シークできません"},
    {EROFS, "読み取り専用のファイル システムです"},
    {EMLINK, "リンクが多すぎます"},
    {EPIPE, "パイプの相手が終了しています"},
    {EAGAIN, "ほかの処理と重なりました。もう一度お試しください"},
    {ENAMETOOLONG, "名前が長すぎます"},
    {ELOOP, "シンボリック リンクが多すぎるか、循環しています"},
    {ENOTEMPTY, "フォルダが空ではありません"},
    {EDQUOT, "ディスク クォータを超えました"},
    {ESTALE, "ネットワーク上のファイルが無効になりました"},
    {ECANCELED, "取り消されました"},
    {EINTR, "割り込まれました"},
    {ENOTSUP, "この操作には対応していません"},
};

// Each errno value at most once: a second row would never be found.
constexpr bool ErrorsUnique() {
    // Pairwise comparison of every row with each later row. The table is small, so the quadratic
    // cost only falls on the compiler.
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        // An empty text is refused here too, so no errno value can ever map to an empty reason.
        if (kRows[i].text.empty()) return false;
        for (std::size_t j = i + 1; j < std::size(kRows); ++j)
            if (kRows[i].error == kRows[j].error) return false;
    }
    return true;
}
// Evaluated at compile time, so a repeated or empty row stops the build instead of being silently
// shadowed by an earlier row.
static_assert(ErrorsUnique(), "one row per errno value, none empty");

}  // namespace

std::string ErrnoText(int error) {
    // The first matching row wins; the uniqueness check makes that the only match.
    for (const Row& row : kRows)
        if (row.error == error) return std::string(row.text);
    // errno values are positive, so for example -1 always lands here and gives "システム エラー -1".
    return "システム エラー " + std::to_string(error);
}

}  // namespace platform
