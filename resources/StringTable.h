#pragma once
// The tool's string table: ids -> UTF-8 texts, handed out in the ACP like a loaded
// string resource.
#include <string>
#include <string_view>
#include <initializer_list>

enum class StrId {
    // start-up texts, in the order they are put on the window
    FormCaption,
    TabSheetEasy,
    LblVGA,
    LblCaution98,
    TabSheetDetail,
    TabSheetMode,
    BtnSetup,
    BtnCancel,
    BtnReset,
    GbMode,
    LblPerformanceClass,
    LblBobWeave,
    LblSurfaceFlipMode,
    LblSurfaceFlipPosition,
    CheckDSUseDisplayThread,
    CheckIgnoreDownscalingCaps,
    CheckAlwaysNeedsColorKey,
    CheckInvertFlipOddEven,
    CheckDVDMax,
    CheckSynchronizeFieldFlips,
    CheckUseIgnoreDirectBob,
    CheckTimeSource,
    RdNormalMode,
    LblNormalMode,
    RdNativeMode,
    LblNativeMode,
    // failure messages
    ErrRegInvalidType,     // "'%s' のデータ型が不正です"
    ErrRegCreateKey,       // "キー %s の作成に失敗しました"
    ErrRegSetFailed,       // "'%s' の設定に失敗しました"
    ErrRegGetFailed,       // "'%s' の取得に失敗しました"
    ErrIniWrite,           // "%s に書き込めません"
    ErrNotInteger,         // "'%s' は整数ではありません"
    Count_
};

// The UTF-8 text of an id.
std::string_view LoadStrUtf8(StrId id);
// The text of an id in the ACP.
std::string LoadStr(StrId id);
// Replaces each "%s" of fmt, in order, with the next argument (ACP bytes in, ACP out).
std::string FormatStr(const std::string& fmt, std::initializer_list<std::string> args);
// LoadStr + FormatStr.
std::string FmtLoadStr(StrId id, std::initializer_list<std::string> args);
