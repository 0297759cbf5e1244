/*
 * Maps each StrId to a fixed UTF-8 text and hands texts out converted or filled in. The texts sit
 * in a constexpr array whose position equals the id's value, so a lookup is a plain index with no
 * search. A compile-time check holds that layout. LoadStr converts a text to a code page.
 * FormatStr fills its "%s" markers in order, and FmtLoadStr does the conversion first and the
 * filling second, so the arguments go into the converted text unconverted.
 */
#include "resources/StringTable.h"

#include <cstddef>
#include <iterator>

namespace resources {

namespace {

// The id is stored next to its text only so that the compile-time check can compare it with the
// row's position.
struct Row {
    StrId id;
    std::string_view text;
};

// The tool's texts, UTF-8. "\r" breaks a line and "\t" indents, as the window draws them.
constexpr Row kTable[] = {
    {StrId::FormCaption, "QuillTool Ver.2"},
    {StrId::TabSheetEasy, "簡易設定"},
    {StrId::LblVGA, "使用しているVGA :"},
    {StrId::LblCaution98, "ご注意 :\r\r\t簡単設定でうまくいかない場合は詳細設定をお試しください。"},
    {StrId::TabSheetDetail, "詳細設定"},
    {StrId::TabSheetMode, "動作モード設定"},
    {StrId::BtnSetup, "設定(&S)"},
    {StrId::BtnCancel, "キャンセル"},
    {StrId::BtnReset, "リセット(&R)"},
    {StrId::GbMode, "動作モード"},
    {StrId::LblPerformanceClass, "デコード方式(&D)"},
    {StrId::LblBobWeave, "描画方法(&W)"},
    {StrId::LblSurfaceFlipMode, "デコード用バッファの取得方法(&B)"},
    {StrId::LblSurfaceFlipPosition, "フレームの同期方法(&F)"},
    {StrId::CheckDSUseDisplayThread, "ビデオ出力を許可する(&O)"},
    {StrId::CheckIgnoreDownscalingCaps, "DirectDrawスケーリングを禁止する(&S)"},
    {StrId::CheckAlwaysNeedsColorKey, "オーバレイにカラーキーを使用する(&C)"},
    {StrId::CheckInvertFlipOddEven, "i740オプション(&7)"},
    {StrId::CheckDVDMax, "G400オプション(&4)"},
    {StrId::CheckSynchronizeFieldFlips, "Rage ProのM.C.を使用する(&M)"},
    {StrId::CheckUseIgnoreDirectBob, "Bob禁止(&I)"},
    {StrId::CheckTimeSource, "ノートPC(&N)"},
    {StrId::RdNormalMode, "ノーマルモード"},
    {StrId::LblNormalMode, "QuillPlayerのデフォルトモードです。通常はこちらを選択してください。"},
    {StrId::RdNativeMode, "ネイティブモード"},
    {StrId::LblNativeMode, "逆転再生、可変速早送り、巻き戻し等が可能ですが、非常に負荷が大きくなります。"},
    {StrId::ErrRegInvalidType, "'%s' のデータ型が不正です"},
    {StrId::ErrRegCreateKey, "キー %s の作成に失敗しました"},
    {StrId::ErrRegSetFailed, "'%s' の設定に失敗しました"},
    {StrId::ErrRegGetFailed, "'%s' の取得に失敗しました"},
    {StrId::ErrIniWrite, "%s に書き込めません"},
    {StrId::ErrNotInteger, "'%s' は整数ではありません"},
    {StrId::ErrUnexpected, "予期しないエラーが発生しました"},
    {StrId::MsgConfirmChange, "設定を変更してもよろしいですか？"},
    {StrId::MsgDone, "設定しました"},
    {StrId::MsgBadSelection, "設定内容が誤っています"},
    {StrId::MsgNoPlayer, "QuillPlayerがインストールされていないか、バージョンが違います"},
    {StrId::MsgWrongProduct, "Software Quillarionのバージョンが違います"},
    {StrId::MsgNoFileSuffix, "がありません"},
    {StrId::MsgNoBackup,
     "バックアップファイルがみつかりません。\r"
     "Software Quillarionを再インストールして、メンテナンスツールを再実行してください。"},
    {StrId::MsgBackupTooLarge,
     "バックアップファイル %s が大きすぎます。\r"
     "Software Quillarionを再インストールして、メンテナンスツールを再実行してください。"},
    {StrId::MsgRegistryDamaged, "レジストリファイル %s が壊れているか、読み込めません"},
    {StrId::MsgWineUnavailable,
     "Wineのレジストリ (%s) を使えません。\r"
     "wineがインストールされているか、WINEPREFIXがWineのプレフィックスを指しているかを確かめてください。"},
    {StrId::MsgWineNotBuilt, "Wine用のヘルパープログラムがないため、Wineのレジストリを使えません"},
    {StrId::BoxTitleWarning, "警告"},
    {StrId::BoxTitleError, "エラー"},
    {StrId::BoxTitleInformation, "情報"},
    {StrId::BoxYes, "はい(&Y)"},
    {StrId::BoxNo, "いいえ(&N)"},
    {StrId::BoxOk, "OK"},
    {StrId::AppTitle, "QuillTool 2"},
    // Said on stderr in one line before any window, when no Qt platform can be opened.
    {StrId::NoDisplay,
     "quilltool: 画面がありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。"
     "デスクトップから起動するか、画面なしで動かすには xvfb-run -a %s で起動してください"},
    {StrId::DisplayXCannotConnect,
     "quilltool: X ディスプレイ %s に接続できません。DISPLAY の値と X サーバーを確かめてください"
     " (画面なしで動かすには xvfb-run -a %s)"},
    {StrId::DisplayWaylandCannotConnect,
     "quilltool: Wayland ディスプレイ %s に接続できません。WAYLAND_DISPLAY の値とコンポジターを確かめてください"
     " (X で動かすには QT_QPA_PLATFORM=xcb)"},
    {StrId::DisplayPluginMissing,
     "quilltool: Qt の %s プラグインがないため画面を開けません。sudo apt-get install %s でインストールしてください"},
    {StrId::DisplayUnknownPlatform,
     "quilltool: Qt に %s という表示プラットフォームはありません。QT_QPA_PLATFORM を確かめてください"},
    {StrId::DisplayQtFailed,
     "quilltool: Qt が画面 (%s) を開けませんでした。QT_QPA_PLATFORM と DISPLAY、WAYLAND_DISPLAY を確かめてください"},
};

// Each row sits at its id's place: a row left out or put in the wrong order fails the build.
constexpr bool RowsInIdOrder() {
    // Each row must carry its own index as its id and a non-empty text; one row missing or two
    // swapped breaks this at the first shifted row.
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        if (static_cast<std::size_t>(kTable[i].id) != i || kTable[i].text.empty()) return false;
    // Every row can match its index and the table can still stop short, for example three rows
    // with ids 0, 1, 2 while Count_ is 4; the count check catches that case.
    return std::size(kTable) == static_cast<std::size_t>(StrId::Count_);
}
static_assert(RowsInIdOrder(), "the string table's rows must follow StrId, one row per id");

}  // namespace

// There is no bounds check: the static_assert gives every id below Count_ its row, so the caller
// has to pass such an id.
std::string_view LoadStrUtf8(StrId id) { return kTable[static_cast<std::size_t>(id)].text; }

std::string LoadStr(StrId id, platform::CodePage cp) { return platform::Utf8ToAcp(LoadStrUtf8(id), cp); }

std::string FormatStr(const std::string& fmt, std::initializer_list<std::string> args) {
    std::string out;
    // The extra 32 bytes are only a hint for the arguments; longer arguments just make the string
    // grow.
    out.reserve(fmt.size() + 32);
    // next walks the arguments in order, one for each "%s" found.
    auto next = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // "%" is never a trail byte of a double-byte character, so a byte scan is safe.
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
            // When there are more markers than arguments, the extra markers become nothing; when
            // there are more arguments, the extra ones are ignored. For example "'%s' x" with
            // {"k"} gives "'k' x".
            if (next != args.end()) out += *next++;
            // The 's' is skipped so it is not copied. A "%" at the very end or before any other
            // byte falls to the else branch and stays as it is.
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

std::string FmtLoadStr(StrId id, platform::CodePage cp, std::initializer_list<std::string> args) {
    // Conversion comes before substitution, so args are inserted as given and are expected to be
    // in cp already.
    return FormatStr(LoadStr(id, cp), args);
}

}  // namespace resources
