// LoadProfileFile on a full profile file (100 named sections with all twelve values, four
// lists of 20 items) against the floor of reading that file into memory once, measured in
// one run; the ratio is printed at the end. Also the whole easy apply: the display subkey
// deleted, the device key created, the registry writes and the profile-file writes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "pages/ComboItems.h"
#include "pages/PageKeys.h"
#include "platform/PrivateProfile.h"
#include "shell/Application.h"
#include "shell/MainForm.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"

namespace {

constexpr int kItemsPerList = kLastItemNumber + 1;

struct Fixture {
    std::string fullFile;     // read by the loads, never written
    std::string applyFile;    // a copy of it that the applies write to
    std::size_t fullSize = 0;
    std::string registryDir;  // the applies' own registry store
    std::unique_ptr<TForm1> form;
};
Fixture gFixture;

// Card names and item texts as an installed file has them: ASCII and Japanese.
std::string FullProfileText() {
    std::string text;
    char line[160];
    for (int n = 0; n <= kLastProfileNumber; ++n) {
        std::snprintf(line, sizeof line, "[Entry%02d]\r\nDriverDesc=%s %02d\r\n", n,
                      n % 3 ? "Quillvision GX Series Graphics" : "クイルビジョン グラフィックス", n);
        text += line;
        int k = 0;
        for (const TProfileSetting& setting : kProfileSettings) {
            std::snprintf(line, sizeof line, "%s=%d\r\n", setting.Name, (n + k++) % 4);
            text += line;
        }
        text += "\r\n";
    }
    for (const char* section : kChoiceListSections) {
        text += std::string("[") + section + "]\r\n";
        for (int i = 0; i < kItemsPerList; ++i) {
            std::snprintf(line, sizeof line, "Item%02d=%d %s %d\r\n", i, i - 1,
                          i % 2 ? "Hardware assisted mode" : "ハードウェア支援モード", i);
            text += line;
        }
    }
    return text;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// The keys an installed product has, with something in the display subkey to delete.
void SeedRegistry() {
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    reg.EnsureKey(kSchedulerKey);
    reg.EnsureKey(kDisplayKey);
    reg.OpenExistingKey(kDisplayKey);
    reg.WriteStringValue("Mode", "overlay");
    reg.WriteIntegerValue("Depth", 32);
    reg.CloseCurrentKey();
    reg.EnsureKey(kDisplayKey + "\\Adapter0");
}

const bool kSetUp = bench::AddSetUp([] {
    const std::string dir = bench::MakeTempFolder("profile");
    gFixture.registryDir = bench::MakeTempFolder("profile-registry");
    if (dir.empty() || gFixture.registryDir.empty()) {
        std::fprintf(stderr, "cannot make a temp folder\n");
        return false;
    }
    const std::string text = FullProfileText();
    gFixture.fullFile = dir + "/quilltool.ini";
    gFixture.applyFile = dir + "/apply.ini";
    gFixture.fullSize = text.size();
    if (!WriteFile(gFixture.fullFile, text) || !WriteFile(gFixture.applyFile, text)) {
        std::fprintf(stderr, "cannot write the profile files\n");
        return false;
    }
    // The store is still empty, so the window's start-up stops at its first check and
    // changes nothing; its box and its request to end are answered here.
    bench::UseRegistryFolder(gFixture.registryDir);
    TForm1::SetMessageBoxHook([](const TMessageBoxRecord&) { return int(IDOK); });
    SetApplicationEndHook([] {});
    gFixture.form = std::make_unique<TForm1>();
    TForm1::SetMessageBoxHook(nullptr);
    SetApplicationEndHook(nullptr);
    return true;
});

const bool kCleanUp = bench::AddCleanUp([] {
    TForm1::SetMessageBoxHook(nullptr);
    gFixture.form.reset();
});

// ---- loads ---------------------------------------------------------------------------------

// The floor: the file into memory once, as plainly as it goes (open, size, read, close).
void BM_Profile_Floor_ReadFile(benchmark::State& state) {
    for (auto _ : state) {
        const int fd = ::open(gFixture.fullFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            state.SkipWithError("cannot open the profile file");
            break;
        }
        std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t total = 0;
        while (total < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * gFixture.fullSize));
}
BENCHMARK(BM_Profile_Floor_ReadFile);

// The start-up reads the file for the first time in the process: no parse is kept from
// an earlier iteration.
void ForgetParses(benchmark::State& state) {
    state.PauseTiming();
    platform::PrivateProfileClearCacheForTests();
    state.ResumeTiming();
}

// What one parse costs: the file read and parsed, one key looked up.
void BM_Profile_ReadAndParse(benchmark::State& state) {
    for (auto _ : state) {
        ForgetParses(state);
        TIniFile ini(gFixture.fullFile);
        benchmark::DoNotOptimize(ini.ReadKeyText("Entry00", "DriverDesc", ""));
    }
}
BENCHMARK(BM_Profile_ReadAndParse);

// The reads of LoadProfileFile, without the window: 1,380 reads through one TIniFile.
void BM_Profile_LoadProfiles_Storage(benchmark::State& state) {
    TProfiles profiles{};
    std::size_t items = 0;
    for (auto _ : state) {
        ForgetParses(state);
        TIniFile ini(gFixture.fullFile);
        LoadProfiles(ini, profiles);
        items = 0;
        for (const char* section : kChoiceListSections) items += LoadChoiceList(ini, section).size();
    }
    if (profiles[kLastProfileNumber].Name.empty() || items != kChoiceListSections.size() * kItemsPerList)
        state.SkipWithError("the profiles and lists were not all read");
}
BENCHMARK(BM_Profile_LoadProfiles_Storage);

// The same reads, each through GetPrivateProfileString on its own as a TIniFile without a
// kept parse would make them.
void BM_Profile_LoadProfiles_PerReadLookup(benchmark::State& state) {
    const std::string& file = gFixture.fullFile;
    for (auto _ : state) {
        ForgetParses(state);
        std::size_t found = 0;
        for (int n = 0; n <= kLastProfileNumber; ++n) {
            const std::string section = EntrySectionName(n);
            if (platform::GetPrivateProfileString(section, "DriverDesc", "", 2048, file).empty()) continue;
            ++found;
            for (const TProfileSetting& setting : kProfileSettings)
                found += platform::GetPrivateProfileString(section, setting.Name, "", 2048, file).size();
        }
        for (const char* section : kChoiceListSections)
            for (int i = 0; i <= kLastItemNumber; ++i)
                found += platform::GetPrivateProfileString(section, ItemKeyName(i), "", 2048, file).size();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Profile_LoadProfiles_PerReadLookup);

// LoadProfileFile of the real window: profiles and the four drop-down lists.
void BM_Profile_LoadProfileFile(benchmark::State& state) {
    TForm1& form = *gFixture.form;
    QComboBox* const lists[] = {form.ComboPerformanceClass, form.ComboBobWeave, form.ComboSurfaceFlipMode,
                                form.ComboSurfaceFlipPosition};
    form.FIniFileName = gFixture.fullFile;
    for (auto _ : state) {
        // As the window is created: empty lists, no profiles.
        state.PauseTiming();
        for (QComboBox* list : lists) list->clear();
        form.FProfiles = {};
        platform::PrivateProfileClearCacheForTests();
        state.ResumeTiming();
        form.LoadProfileFile();
    }
    for (QComboBox* list : lists)
        if (list->count() != kItemsPerList) state.SkipWithError("a drop-down list was not filled");
    if (form.FProfiles[kLastProfileNumber].Name.empty()) state.SkipWithError("the profiles were not read");
}
BENCHMARK(BM_Profile_LoadProfileFile);

// ---- the easy apply ------------------------------------------------------------------------

// The profile the applies write: one with every value 0 or greater, so that every
// registry write is made.
TProfileEntry AppliedProfile() {
    TProfiles profiles{};
    TIniFile ini(gFixture.fullFile);
    LoadProfiles(ini, profiles);
    return profiles[4];
}

void PrepareApply(benchmark::State& state) {
    state.PauseTiming();
    bench::UseRegistryFolder(gFixture.registryDir);
    SeedRegistry();
    state.ResumeTiming();
}

// The steps of the easy page's apply, in its order, through the storage classes.
void ApplyProfile(const TProfileEntry& p, const std::string& iniFile) {
    TMyRegistry reg;
    reg.SetRoot(HKEY_LOCAL_MACHINE);
    TIniFile ini(iniFile);
    const std::string last = EntrySectionName(kLastProfileNumber);
    reg.DeleteKeyTree(kDisplayKey);
    reg.EnsureKey(kDeviceKey);
    reg.OpenExistingKey(kDeviceKey);
    reg.WriteStringValue("DriverDesc", p.Name);
    ini.WriteKeyText(last, "DriverDesc$", p.Name);
    for (const TProfileSetting& setting : kProfileSettings) {
        if (std::string(setting.Name) == "TimeSource") continue;  // registry only, below
        reg.WriteIntegerIfValid(setting.Name, p.*setting.Field);
        ini.WriteKeyInteger(last, setting.Name, p.*setting.Field);
    }
    reg.CloseCurrentKey();
    reg.OpenExistingKey(kSchedulerKey);
    reg.WriteIntegerIfValid("TimeSource", p.TimeSource);
    reg.CloseCurrentKey();
}

void BM_Profile_EasyApply_Storage(benchmark::State& state) {
    const TProfileEntry profile = AppliedProfile();
    for (auto _ : state) {
        PrepareApply(state);
        try {
            ApplyProfile(profile, gFixture.applyFile);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
    }
}
BENCHMARK(BM_Profile_EasyApply_Storage)->Unit(benchmark::kMillisecond);

// ApplyEasyPage of the real window, its question answered Yes and its done box OK.
void BM_Profile_EasyApply_Form(benchmark::State& state) {
    TForm1& form = *gFixture.form;
    for (QComboBox* list : {form.ComboVGA, form.ComboPerformanceClass, form.ComboBobWeave, form.ComboSurfaceFlipMode,
                            form.ComboSurfaceFlipPosition})
        list->clear();
    form.FProfiles = {};
    form.FIniFileName = gFixture.fullFile;
    form.LoadProfileFile();
    form.FillCardList();
    const TProfileEntry profile = AppliedProfile();
    for (int i = 0; i < form.ComboVGA->count(); ++i)
        if (ComboItem(form.ComboVGA, i) == profile.Name) form.ComboVGA->setCurrentIndex(i);
    form.FIniFileName = gFixture.applyFile;

    int boxes = 0;
    std::string failure;
    TForm1::SetMessageBoxHook([&](const TMessageBoxRecord& box) {
        ++boxes;
        return box.buttons == TMsgButtons::YesNo ? IDYES : IDOK;
    });
    for (auto _ : state) {
        PrepareApply(state);
        try {
            form.ApplyEasyPage();
        } catch (const std::exception& e) {
            failure = e.what();
            break;
        }
    }
    TForm1::SetMessageBoxHook(nullptr);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    else if (boxes != 2 * static_cast<int>(state.iterations()))
        state.SkipWithError("the apply did not ask and report as it should");
}
BENCHMARK(BM_Profile_EasyApply_Form)->Unit(benchmark::kMillisecond);

const bool kSummary = bench::AddSummary([] {
    const double floor = bench::MeanNs("BM_Profile_Floor_ReadFile");
    const double form = bench::MeanNs("BM_Profile_LoadProfileFile");
    const double storage = bench::MeanNs("BM_Profile_LoadProfiles_Storage");
    if (floor <= 0) return;
    std::printf("profile file of %zu bytes; floor (open, read, close): %.1f us\n", gFixture.fullSize, floor / 1000);
    if (storage > 0)
        std::printf("ratio LoadProfiles + 4 LoadChoiceList (storage) / floor: %.1f\n", storage / floor);
    if (form > 0) std::printf("ratio LoadProfileFile / floor: %.1f (goal <= 3)\n", form / floor);
});

}  // namespace
