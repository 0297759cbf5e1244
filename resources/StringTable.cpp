#include "resources/StringTable.h"

#include <iterator>

#include "platform/CodePage.h"

namespace {

// The tool's texts, UTF-8. "\r" breaks a line and "\t" indents, as the window draws them.
constexpr std::string_view kTable[] = {
    "QuillTool Ver.2",
    "簡易設定",
    "使用しているVGA :",
    "ご注意 :\r\r\t簡単設定でうまくいかない場合は詳細設定をお試しください。",
    "詳細設定",
    "動作モード設定",
    "設定(&S)",
    "キャンセル",
    "リセット(&R)",
    "動作モード",
    "デコード方式(&D)",
    "描画方法(&W)",
    "デコード用バッファの取得方法(&B)",
    "フレームの同期方法(&F)",
    "ビデオ出力を許可する(&O)",
    "DirectDrawスケーリングを禁止する(&S)",
    "オーバレイにカラーキーを使用する(&C)",
    "i740オプション(&7)",
    "G400オプション(&4)",
    "Rage ProのM.C.を使用する(&M)",
    "Bob禁止(&I)",
    "ノートPC(&N)",
    "ノーマルモード",
    "QuillPlayerのデフォルトモードです。通常はこちらを選択してください。",
    "ネイティブモード",
    "逆転再生、可変速早送り、巻き戻し等が可能ですが、非常に負荷が大きくなります。",
    "'%s' のデータ型が不正です",
    "キー %s の作成に失敗しました",
    "'%s' の設定に失敗しました",
    "'%s' の取得に失敗しました",
    "%s に書き込めません",
    "'%s' は整数ではありません",
};
static_assert(std::size(kTable) == static_cast<std::size_t>(StrId::Count_));

}  // namespace

std::string_view LoadStrUtf8(StrId id) { return kTable[static_cast<std::size_t>(id)]; }

std::string LoadStr(StrId id) { return platform::Utf8ToAcp(LoadStrUtf8(id)); }

std::string FormatStr(const std::string& fmt, std::initializer_list<std::string> args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // "%" is never a trail byte of a double-byte character, so a byte scan is safe.
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
            if (next != args.end()) out += *next++;
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

std::string FmtLoadStr(StrId id, std::initializer_list<std::string> args) {
    return FormatStr(LoadStr(id), args);
}
