/*
 * Keeps every text quill-regedit shows in one table, kRows, and fills its "%s" placeholders. Text
 * looks a message up by using its Msg id directly as the row index. That only works because the
 * two compile-time checks below hold: there is one row for each id, and row i holds id i. Format
 * walks that text and puts each argument in place of the next "%s", in order.
 */
#include "regedit/Messages.h"

#include <cstddef>
#include <iterator>

namespace regedit {

namespace {

// Each row keeps its id so that RowsInIdOrder can check the table's order; lookups never read the
// id.
struct Row {
    Msg id;
    const char* text;
};

// A new Msg id needs its row added at the same position as its enumerator. Otherwise the
// static_asserts below stop the build.
constexpr Row kRows[] = {
    {Msg::Title, "レジストリ エディタ"},
    {Msg::Usage,
     "使い方:\n"
     "  quill-regedit /E ファイル \"HKEY_LOCAL_MACHINE\\キー\"   キーを書き出します (Unicode)\n"
     "  quill-regedit /E /A ファイル \"HKEY_LOCAL_MACHINE\\キー\"  REGEDIT4 の形式で書き出します\n"
     "  quill-regedit /S ファイル                           確認せずに取り込みます\n"
     "  quill-regedit ファイル                              確認してから取り込みます\n"
     "  quill-regedit --help (-h, /?)                       この説明を表示します\n"
     "  quill-regedit --version                             版を表示します\n"
     "スイッチの大文字と小文字は区別しません。\"-\" で始まるファイル名は ./-名前 のように書きます。\n"
     "終了ステータス: 0 成功、1 失敗、2 取り込みを取りやめた、3 コマンド行の誤り、\n"
     "  4 画面を開けないため取り込みを確認できない (/S なら確認せずに取り込めます)"},
    {Msg::AskImport, "%s の内容をレジストリに追加しますか？"},
    {Msg::Yes, "はい(&Y)"},
    {Msg::No, "いいえ(&N)"},
    {Msg::Imported, "ファイル %s の内容をレジストリに追加しました。"},
    {Msg::ImportFailed, "ファイル %s をレジストリに取り込めませんでした。\n%s\nレジストリは変更されていません。"},
    {Msg::ProgramError, "quill-regedit: %s"},
    {Msg::AtLine, "%s 行目: %s"},

    {Msg::StatusAccessDenied, "アクセスが拒否されました"},
    {Msg::StatusFileNotFound, "キーが見つかりません"},
    {Msg::StatusCantWrite, "レジストリに書き込めません"},
    {Msg::StatusBadDb, "レジストリのデータベースが壊れています"},
    {Msg::StatusKeyDeleted, "キーは削除されています"},
    {Msg::StatusInvalidParameter, "名前またはデータが不正です"},
    {Msg::StatusNotReady, "Wineのレジストリを使えません (wineがないか、WINEPREFIXがWineのプレフィックスではありません)"},
    {Msg::StatusNotSupported, "Wine用のヘルパープログラムがないため、Wineのレジストリを使えません"},
    {Msg::StatusOther, "エラー %s"},

    {Msg::FileCannotOpen, "ファイル %s を開けません: %s"},
    {Msg::NotAFile, "%s はファイルではありません"},
    {Msg::FileCannotRead, "ファイル %s を読めません: %s"},
    {Msg::FileTooLargeNamed, "ファイル %s は大きすぎます"},
    {Msg::FileCannotCreate, "ファイル %s を作成できません: %s"},
    {Msg::FileCannotWrite, "ファイル %s に書き込めません: %s"},
    {Msg::ForeignLink, "%s は他のユーザーのリンクです。リンク先には書き込みません"},

    {Msg::FileTooLarge, "ファイルが大きすぎます"},
    {Msg::Utf16BigEndian, "UTF-16 (ビッグ エンディアン) のファイルには対応していません"},
    {Msg::Utf16Invalid, "UTF-16 の文字が不正です"},
    {Msg::FileTruncated, "ファイルが途中で終わっています"},
    {Msg::NulCharacter, "NUL 文字が含まれています"},
    {Msg::NotARegFile, "レジストリ ファイルではありません (1 行目が \"REGEDIT4\" ではありません)"},

    {Msg::BadLine, "行の形式が不正です"},
    {Msg::NotInCodePage, "この環境の文字コードで表せない文字が含まれています"},
    {Msg::NoClosingBracket, "キー名の \"]\" がありません"},
    {Msg::TextAfterBracket, "\"]\" の後に余分な文字があります"},
    {Msg::BadRoot, "ルート キー \"%s\" は使えません"},
    {Msg::BadKeyName, "キー名が不正です"},
    {Msg::RootDeletion, "ルート キーは削除できません"},
    {Msg::UnclosedQuote, "引用符 (\") が閉じていません"},
    {Msg::BadEscape, "\"\\\" の後には \"\\\"、\"\"\"、\"r\"、\"n\" だけが書けます"},
    {Msg::ValueBeforeKey, "キーより前に値があります"},
    {Msg::ValueInDeletedKey, "削除するキーには値を書けません"},
    {Msg::NoEquals, "値の名前の後に \"=\" がありません"},
    {Msg::NoData, "値のデータがありません"},
    {Msg::BadValue, "値の形式が不正です"},
    {Msg::TextAfterString, "文字列の後に余分な文字があります"},
    {Msg::DwordTooLong, "DWORD 値が大きすぎます (16 進 8 桁まで)"},
    {Msg::BadDword, "DWORD 値が不正です"},
    {Msg::TypeTooLarge, "値の型の番号が大きすぎます"},
    {Msg::BadType, "値の型 hex(...) が不正です"},
    {Msg::BadUtf16Data, "文字列データが UTF-16 として不正です"},
    {Msg::HexEndsInComma, "16 進データが \",\" で終わっています"},
    {Msg::HexNoCommaBeforeContinuation, "16 進データの行の続きの前に \",\" がありません"},
    {Msg::BadHex, "16 進データが不正です"},
    {Msg::HexTruncated, "ファイルが途中で終わっています (16 進データの続きがありません)"},
    {Msg::HexNoComma, "16 進データの区切りの \",\" がありません"},
    {Msg::HexByteTooLong, "16 進データのバイトは 2 桁までです"},

    {Msg::TreeTooDeep, "キーの階層が深すぎます"},
    {Msg::KeyNameUnwritable, "キー名 %s は書き出せません"},
    {Msg::ValuesUnreadable, "キー %s の値を読めません: %s"},
    {Msg::KeyUnreadable, "キー %s を読めません: %s"},
    {Msg::SubkeysUnreadable, "キー %s のサブキーを読めません: %s"},
    {Msg::KeyCannotOpen, "キー %s を開けません: %s"},
    {Msg::ValueNameUnwritable, "キー %s の値の名前 %s は書き出せません"},
    {Msg::ValueNotUnicode, "キー %s の値 %s は Unicode で書き出せません (/A で書き出してください)"},
    {Msg::BadRootOfKeyName, "キー名 %s のルート キーが不正です"},

    {Msg::KeyCannotCreate, "キー %s を作成できません: %s"},
    {Msg::ValueCannotWrite, "値 %s を書き込めません: %s"},
    {Msg::ValueCannotDelete, "値 %s を削除できません: %s"},
    {Msg::KeyTooDeep, "キー %s の階層が深すぎます"},
    {Msg::KeyCannotDelete, "キー %s を削除できません: %s"},
    {Msg::StoreCannotWrite, "%s への変更を確定できません: %s"},
    {Msg::ChangesKept, "%s への変更は書き込まれたままです (元に戻せません: %s)"},
    {Msg::ImportIncomplete, "ファイル %s をレジストリに取り込めませんでした。\n%s"},

    {Msg::Version, "quill-regedit (QuillTool 2) %s"},
    {Msg::UnknownOption, "quill-regedit: %s というオプションはありません"},
    {Msg::SeeHelp, "使い方は quill-regedit --help で表示します。"},
    {Msg::ExportArguments, "quill-regedit: /E にはファイル名とキー名を 1 つずつ指定します"},
    {Msg::ImportArguments, "quill-regedit: %s にはファイル名を 1 つ指定します"},
    {Msg::OneFileOnly, "quill-regedit: 取り込むファイルは 1 つだけ指定できます"},
    {Msg::EmptyFileName, "quill-regedit: ファイル名が空です"},
    {Msg::CannotAsk,
     "quill-regedit: %sため、取り込みの確認を表示できません。確認せずに取り込むには: quill-regedit /S %s"},
    {Msg::ReasonNoDisplay, "画面がない (DISPLAY も WAYLAND_DISPLAY も設定されていない)"},
    {Msg::ReasonXCannotConnect, "X ディスプレイ %s に接続できない"},
    {Msg::ReasonWaylandCannotConnect, "Wayland ディスプレイ %s に接続できない"},
    {Msg::ReasonPluginMissing, "Qt の %s プラグインがない (Debian パッケージ %s)"},
    {Msg::ReasonUnknownPlatform, "Qt に %s という表示プラットフォームがない"},
    {Msg::ReasonQtFailed, "Qt が画面を開けなかった"},
};

// This runs at compile time and fails at the first row whose id differs from its position. For
// example, swapping the Yes and No rows makes it return false.
constexpr bool RowsInIdOrder() {
    for (std::size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<std::size_t>(kRows[i].id) != i) return false;
    return true;
}

// Msg::Count must be the number of real ids. With this check, every id below Count has a row and
// Text never reads past the table.
static_assert(std::size(kRows) == static_cast<std::size_t>(Msg::Count), "one row for every id");
static_assert(RowsInIdOrder(), "row i holds the text of id i");

}  // namespace

// There is no bounds check, so id must be below Msg::Count.
const char* Text(Msg id) { return kRows[static_cast<std::size_t>(id)].text; }

// Arguments go in verbatim, so a "%s" inside an argument stays as it is. For example, AtLine with
// {"12", "x"} gives "12 行目: x".
std::string Format(Msg id, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = Text(id); *p; ++p) {
        // Only "%s" is a placeholder. A "%" followed by any other character, including a "%" at
        // the very end where p[1] is the terminator, is copied as it is.
        if (p[0] == '%' && p[1] == 's') {
            // A placeholder with no argument left becomes nothing, and arguments beyond the last
            // placeholder are ignored. For example, ImportFailed given one argument still yields
            // its fixed lines.
            if (next != args.end()) out += *next++;
            // This steps past the 's', and the loop's own ++p then moves to the character after
            // the placeholder.
            ++p;
        } else {
            out += *p;
        }
    }
    // The result is UTF-8, because the table's literals are, and callers turn it into a QString
    // with fromStdString or fromUtf8.
    return out;
}

}  // namespace regedit
