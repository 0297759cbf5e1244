// The easy setup page: pick a card profile, apply its values to the device key.
#include <QCollator>
#include <QLocale>
#include <QSignalBlocker>

#include "pages/ComboItems.h"
#include "pages/PageKeys.h"
#include "platform/CodePage.h"
#include "shell/MainForm.h"
#include "storage/IniFile.h"
#include "storage/Registry.h"

void TForm1::LoadProfileFile() {
    TIniFile ini(FIniFileName);
    LoadProfiles(ini, FProfiles);
    QComboBox* const lists[] = {ComboPerformanceClass, ComboBobWeave, ComboSurfaceFlipMode, ComboSurfaceFlipPosition};
    for (std::size_t i = 0; i < kChoiceListSections.size(); ++i) {
        AppendComboItems(lists[i], LoadChoiceList(ini, kChoiceListSections[i]));
        // A drop-down list selects its first item by itself; these start without a selection.
        lists[i]->setCurrentIndex(-1);
    }
}

int TForm1::FindProfileIndex(const std::string& name) const { return ::FindProfileIndex(FProfiles, name); }

void TForm1::FillCardList() {
    // Sorted like the platform's sorted list: the user's locale, case ignored; an equal
    // name goes after the ones already there. The default locale is the system's unless
    // someone (a test) sets another.
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const QSignalBlocker blocker(ComboVGA);
    for (const TProfileEntry& entry : FProfiles) {
        if (entry.Name.empty()) continue;
        const QString name = AcpToQString(entry.Name);
        int lo = 0, hi = ComboVGA->count();
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (collator.compare(name, ComboVGA->itemText(mid)) < 0) hi = mid;
            else lo = mid + 1;
        }
        InsertComboItem(ComboVGA, lo, entry.Name);
    }
}

void TForm1::LoadEasyPage() {
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    reg.OpenExistingKey(kSettingsKey);
    const std::string current = reg.ReadStringValue("EasySetting");
    int position = 0;
    if (FindProfileIndex(current) >= 0) {
        // The found profile by its name among the list's items, not by its section number.
        for (int i = 0; i < ComboVGA->count(); ++i) {
            if (ComboItem(ComboVGA, i) == current) {
                position = i;
                break;
            }
        }
    }
    ComboVGA->setCurrentIndex(ComboVGA->count() > 0 ? position : -1);
    reg.CloseCurrentKey();
}

void TForm1::ApplyEasyPage() {
    const int n = FindProfileIndex(ComboSelectedText(ComboVGA));
    if (n <= 0) {
        ShowMessageBox(platform::Utf8ToAcp("設定内容が誤っています"), TMsgKind::Warning, TMsgButtons::Ok);
        return;
    }
    if (ShowMessageBox(platform::Utf8ToAcp(kMsgConfirmChange), TMsgKind::Information, TMsgButtons::YesNo) != IDYES)
        return;

    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    TIniFile ini(FIniFileName);
    const std::string last = EntrySectionName(kLastProfileNumber);

    reg.DeleteKeyTree(kDisplayKey);
    reg.EnsureKey(kDeviceKey);
    reg.OpenExistingKey(kDeviceKey);

    const TProfileEntry& p = FProfiles[static_cast<std::size_t>(n)];
    reg.WriteStringValue("DriverDesc", p.Name);
    ini.WriteKeyText(last, "DriverDesc$", p.Name);
    for (const TProfileSetting& setting : kProfileSettings) {
        if (std::string_view(setting.Name) == "TimeSource") continue;  // registry only, below
        reg.WriteIntegerIfValid(setting.Name, p.*setting.Field);
        ini.WriteKeyInteger(last, setting.Name, p.*setting.Field);
    }
    reg.CloseCurrentKey();

    reg.OpenExistingKey(kSchedulerKey);
    reg.WriteIntegerIfValid("TimeSource", p.TimeSource);
    reg.CloseCurrentKey();

    ShowMessageBox(platform::Utf8ToAcp(kMsgDone), TMsgKind::Information, TMsgButtons::Ok);
}
