// The text table of quill-regedit: how arguments go into the texts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "regedit/Messages.h"
#include "regedit/RegError.h"

using regedit::Msg;

namespace {

TEST(RegeditMessages, FormatFillsEachMarkInTurnAndLeavesArgumentsAlone) {
    struct Case {
        Msg id;
        std::vector<std::string> args;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Msg::ValueNameUnwritable, {"K", "V"}, "キー K の値の名前 V は書き出せません"},
        // A file may be called "%s": its name is shown as it is, not filled in again.
        {Msg::ImportFailed, {"a%sb.reg", "%s"}, "ファイル a%sb.reg をレジストリに取り込めませんでした。\n%s\nレジストリは変更されていません。"},
        {Msg::BadRoot, {}, "ルート キー \"\" は使えません"},
        {Msg::Title, {"unused"}, "レジストリ エディタ"},
    };
    for (const Case& c : cases) {
        std::string got;
        switch (c.args.size()) {
        case 0: got = regedit::Format(c.id, {}); break;
        case 1: got = regedit::Format(c.id, {c.args[0]}); break;
        default: got = regedit::Format(c.id, {c.args[0], c.args[1]}); break;
        }
        EXPECT_EQ(got, c.expected) << regedit::Text(c.id);
    }
}

TEST(RegeditMessages, DescribePutsTheLineFirst) {
    EXPECT_EQ(regedit::Describe({12, "16 進データが不正です"}), "12 行目: 16 進データが不正です");
    EXPECT_EQ(regedit::Describe({0, "ファイルが大きすぎます"}), "ファイルが大きすぎます");
}

}  // namespace
