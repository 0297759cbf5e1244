#pragma once
// The tool's string table: ids -> UTF-8 texts, handed out in the ACP like a loaded string
// resource. Every fixed text the tool shows is here.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace resources {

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
    ErrRegInvalidType,
    ErrRegCreateKey,
    ErrRegSetFailed,
    ErrRegGetFailed,
    ErrIniWrite,
    ErrNotInteger,
    ErrUnexpected,
    // messages of the pages, start-up and Reset
    MsgConfirmChange,
    MsgDone,
    MsgBadSelection,
    MsgNoPlayer,
    MsgWrongProduct,
    MsgNoFileSuffix,
    MsgNoBackup,
    MsgBackupTooLarge,
    MsgRegistryDamaged,
    MsgWineUnavailable,
    MsgWineNotBuilt,
    // the message box
    BoxTitleWarning,
    BoxTitleError,
    BoxTitleInformation,
    BoxYes,
    BoxNo,
    BoxOk,
    // the program
    AppTitle,
    NoDisplay,
    DisplayXCannotConnect,
    DisplayWaylandCannotConnect,
    DisplayPluginMissing,
    DisplayUnknownPlatform,
    DisplayQtFailed,
    Count_
};

// The UTF-8 text of an id.
std::string_view LoadStrUtf8(StrId id);
// The text of an id in the code page cp.
std::string LoadStr(StrId id, platform::CodePage cp);
// Replaces each "%s" of fmt, in order, with the next argument (bytes in, bytes out).
std::string FormatStr(const std::string& fmt, std::initializer_list<std::string> args);
// LoadStr + FormatStr.
std::string FmtLoadStr(StrId id, platform::CodePage cp, std::initializer_list<std::string> args);

}  // namespace resources
