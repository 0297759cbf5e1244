#pragma once
// What the page operations see of the window: its lists, check boxes and radio buttons by
// name, and its message box. No toolkit here: the window implements this, tests fake it.
#include <string>
#include <vector>

namespace pages {

enum class TListId { ComboVGA, ComboPerformanceClass, ComboBobWeave, ComboSurfaceFlipMode, ComboSurfaceFlipPosition };
enum class TCheckId {
    CheckDSUseDisplayThread,
    CheckIgnoreDownscalingCaps,
    CheckAlwaysNeedsColorKey,
    CheckInvertFlipOddEven,
    CheckDVDMax,
    CheckSynchronizeFieldFlips,
    CheckUseIgnoreDirectBob,
    CheckTimeSource,
    RdNormalMode,
    RdNativeMode,
};

// Message-box kinds and button sets.
enum class TMsgKind { Warning, Error, Information };
enum class TMsgButtons { Ok, YesNo };
// Answers of a message box, with the platform's numbers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class TPageView {
public:
    virtual ~TPageView() = default;

    // A list's items, as ACP bytes.
    virtual std::vector<std::string> Items(TListId list) const = 0;
    // Adds items at the end, in one change of the list; the selection stays as it was.
    virtual void AppendItems(TListId list, const std::vector<std::string>& items) = 0;
    // Inserts one item before position; the selection stays on the item it was on.
    virtual void InsertItem(TListId list, int position, const std::string& item) = 0;
    // The selected position, -1 when nothing is selected.
    virtual int ItemIndex(TListId list) const = 0;
    // Selects a position; -1 selects nothing.
    virtual void SetItemIndex(TListId list, int index) = 0;
    // The order of the card list: negative, zero or positive as a sorts before, with or after
    // b in the user's locale, case ignored.
    virtual int CompareNames(const std::string& a, const std::string& b) const = 0;

    virtual bool Checked(TCheckId check) const = 0;
    virtual void SetChecked(TCheckId check, bool checked) = 0;

    // Shows a modal message box; text is ACP bytes. Returns kIdOk, kIdYes, kIdNo or kIdCancel.
    virtual int ShowMessageBox(const std::string& text, TMsgKind kind, TMsgButtons buttons) = 0;
    // Closes the window.
    virtual void Close() = 0;
};

}  // namespace pages
