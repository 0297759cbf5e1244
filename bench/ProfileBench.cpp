// LoadProfileFile on a full profile file (100 named sections with all twelve values, four
// lists of 20 items) against the floor of a plain native reader that parses the file once
// into maps and makes the same 1,380 reads from them. The easy and
// the detail apply of the real window against the floor of the same writes done once by
// the leanest direct code. Measured in one run; the ratios go to the final table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <exception>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/BenchSupport.h"
#include "pages/PageKeys.h"
#include "platform/PrivateProfile.h"
#include "platform/ProfileCache.h"
#include "shell/Application.h"
#include "shell/ComboItems.h"
#include "shell/MainForm.h"
#include "storage/IniFile.h"
#include "storage/Profile.h"
#include "storage/Registry.h"
#include "tests/support/FormAccess.h"

namespace {

using namespace storage;
using pages::kDeviceKey;
using pages::kDisplayKey;
using pages::kSchedulerKey;
using shell::TForm1;
using testing_support::Controls;
namespace reg = platform::reg;

constexpr int kItemsPerList = kLastItemNumber + 1;

struct Fixture {
    std::string fullFile;     // read by the loads, never written
    std::string fullText;     // its bytes
    std::string applyDir;     // where the applies and their floors write
    std::string applyFile;    // a copy of it that the applies write to
    std::size_t fullSize = 0;
    std::string registryDir;  // the applies' own registry store
    std::unique_ptr<platform::Env> env;
    std::unique_ptr<TForm1> form;
};
Fixture gFixture;

// The parses of the profile files, the fixture's Env's and those of the reads the
// benchmarks make straight through the platform's functions.
const std::shared_ptr<platform::ProfileCache> gParseCache = std::make_shared<platform::ProfileCache>();
platform::ProfileCache& gParses = *gParseCache;
constexpr platform::CodePage kCodePage = platform::CodePage::Utf8;  // the fixture's text is UTF-8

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
    TMyRegistry reg(*gFixture.env);
    reg.SetRoot(reg::kLocalMachine);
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
    gFixture.fullText = text;
    gFixture.applyDir = dir;
    gFixture.applyFile = dir + "/apply.ini";
    gFixture.fullSize = text.size();
    if (!WriteFile(gFixture.fullFile, text) || !WriteFile(gFixture.applyFile, text)) {
        std::fprintf(stderr, "cannot write the profile files\n");
        return false;
    }
    platform::EnvOptions options;
    options.registryDir = gFixture.registryDir;
    options.acp = kCodePage;
    options.profileCache = gParseCache;
    gFixture.env = platform::NewPosixEnv(std::move(options));
    // The store is still empty, so the window's start-up stops at its first check and
    // changes nothing; the benchmarks' host answers its box and ignores its end.
    gFixture.form = std::make_unique<TForm1>(*gFixture.env, bench::Host());
    return true;
});

const bool kCleanUp = bench::AddCleanUp([] {
    bench::SetBoxAnswer(nullptr);
    gFixture.form.reset();
    gFixture.env.reset();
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

// The floor of the loads: the file read at once and parsed once, as plainly as a native
// program would, into hash maps of sections and keys (names compared without case), then
// the same 1,380 reads as LoadProfiles and the four LoadChoiceList make.
class NativeProfile {
public:
    explicit NativeProfile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unordered_map<std::string, std::string>* section = nullptr;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            pos = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            line = Trim(line);
            if (line.empty() || line[0] == ';') continue;
            if (line[0] == '[') {
                const std::size_t close = line.find(']');
                section = &sections_[Lower(line.substr(1, close == std::string_view::npos ? line.npos : close - 1))];
                continue;
            }
            const std::size_t eq = line.find('=');
            if (!section || eq == std::string_view::npos) continue;
            section->emplace(Lower(Trim(line.substr(0, eq))), std::string(Trim(line.substr(eq + 1))));
        }
    }
    std::string Read(const std::string& section, const std::string& key, const std::string& fallback) const {
        const auto s = sections_.find(Lower(section));
        if (s == sections_.end()) return fallback;
        const auto k = s->second.find(Lower(key));
        return k == s->second.end() ? fallback : k->second;
    }

private:
    static std::string Lower(std::string_view text) {
        std::string out(text);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    static std::string_view Trim(std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return text;
    }
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections_;
};

void BM_Profile_Floor_NativeReader(benchmark::State& state) {
    std::size_t found = 0;
    for (auto _ : state) {
        const NativeProfile profile(gFixture.fullFile);
        found = 0;
        for (int n = 0; n <= kLastProfileNumber; ++n) {
            const std::string section = EntrySectionName(n);
            if (profile.Read(section, "DriverDesc", "").empty()) continue;
            ++found;
            for (const TProfileSetting& setting : kProfileSettings)
                found += !profile.Read(section, setting.Name, "").empty();
        }
        for (const char* section : kChoiceListSections)
            for (int i = 0; i <= kLastItemNumber; ++i) found += !profile.Read(section, ItemKeyName(i), "").empty();
        benchmark::DoNotOptimize(found);
    }
    if (found != static_cast<std::size_t>(kProfileCount) * (1 + kProfileSettings.size()) +
                     kChoiceListSections.size() * kItemsPerList)
        state.SkipWithError("the native reader did not find every value");
}
BENCHMARK(BM_Profile_Floor_NativeReader);

// The start-up reads the file for the first time in the process: no parse is kept from
// an earlier iteration.
void ForgetParses(benchmark::State& state) {
    state.PauseTiming();
    gParses.Clear();
    state.ResumeTiming();
}

// What one parse costs: the file read and parsed, one key looked up.
void BM_Profile_ReadAndParse(benchmark::State& state) {
    for (auto _ : state) {
        ForgetParses(state);
        TIniFile ini(*gFixture.env, gFixture.fullFile);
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
        TIniFile ini(*gFixture.env, gFixture.fullFile);
        LoadProfiles(ini, profiles);
        items = 0;
        for (const char* section : kChoiceListSections) items += LoadChoiceList(ini, section).size();
    }
    if (profiles[kLastProfileNumber].Name.empty() || items != kChoiceListSections.size() * kItemsPerList)
        state.SkipWithError("the profiles and lists were not all read");
}
BENCHMARK(BM_Profile_LoadProfiles_Storage);

// The same reads, each through ReadProfileKey on its own as a TIniFile without a
// kept parse would make them.
void BM_Profile_LoadProfiles_PerReadLookup(benchmark::State& state) {
    const std::string& file = gFixture.fullFile;
    for (auto _ : state) {
        ForgetParses(state);
        std::size_t found = 0;
        for (int n = 0; n <= kLastProfileNumber; ++n) {
            const std::string section = EntrySectionName(n);
            if (platform::ReadProfileKey(gParses, kCodePage, section, "DriverDesc", "", 2048, file).empty()) continue;
            ++found;
            for (const TProfileSetting& setting : kProfileSettings)
                found += platform::ReadProfileKey(gParses, kCodePage, section, setting.Name, "", 2048, file).size();
        }
        for (const char* section : kChoiceListSections)
            for (int i = 0; i <= kLastItemNumber; ++i)
                found += platform::ReadProfileKey(gParses, kCodePage, section, ItemKeyName(i), "", 2048, file).size();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_Profile_LoadProfiles_PerReadLookup);

// LoadProfileFile of the real window: profiles and the four drop-down lists.
void BM_Profile_LoadProfileFile(benchmark::State& state) {
    TForm1& form = *gFixture.form;
    Ui::TForm1& ui = Controls(form);
    QComboBox* const lists[] = {ui.ComboPerformanceClass, ui.ComboBobWeave, ui.ComboSurfaceFlipMode,
                                ui.ComboSurfaceFlipPosition};
    form.FIniFileName = gFixture.fullFile;
    for (auto _ : state) {
        // As the window is created: empty lists, no profiles.
        state.PauseTiming();
        for (QComboBox* list : lists) list->clear();
        form.FProfiles = {};
        gParses.Clear();
        state.ResumeTiming();
        form.LoadProfileFile();
    }
    for (QComboBox* list : lists)
        if (list->count() != kItemsPerList) state.SkipWithError("a drop-down list was not filled");
    if (form.FProfiles[kLastProfileNumber].Name.empty()) state.SkipWithError("the profiles were not read");
}
BENCHMARK(BM_Profile_LoadProfileFile);

// ---- the applies ---------------------------------------------------------------------------

// The profile the easy apply writes: one with every value 0 or greater, so that every
// registry write is made.
TProfileEntry AppliedProfile() {
    TProfiles profiles{};
    TIniFile ini(*gFixture.env, gFixture.fullFile);
    LoadProfiles(ini, profiles);
    return profiles[4];
}

// The window as the user leaves it before pressing Setup: on the easy page the applied
// profile's card picked, on the detail page an item of every list and some flags.
bool PrepareForm() {
    TForm1& form = *gFixture.form;
    Ui::TForm1& ui = Controls(form);
    for (QComboBox* list : {ui.ComboVGA, ui.ComboPerformanceClass, ui.ComboBobWeave,
                            ui.ComboSurfaceFlipMode, ui.ComboSurfaceFlipPosition})
        list->clear();
    form.FProfiles = {};
    form.FIniFileName = gFixture.fullFile;
    form.LoadProfileFile();
    form.FillCardList();
    const TProfileEntry profile = AppliedProfile();
    for (int i = 0; i < ui.ComboVGA->count(); ++i)
        if (shell::ComboItem(ui.ComboVGA, i) == profile.Name) ui.ComboVGA->setCurrentIndex(i);
    ui.ComboPerformanceClass->setCurrentIndex(2);
    ui.ComboBobWeave->setCurrentIndex(1);
    ui.ComboSurfaceFlipMode->setCurrentIndex(3);
    ui.ComboSurfaceFlipPosition->setCurrentIndex(0);
    ui.CheckDSUseDisplayThread->setChecked(true);
    ui.CheckSynchronizeFieldFlips->setChecked(true);
    ui.CheckTimeSource->setChecked(true);
    form.FIniFileName = gFixture.applyFile;
    return ui.ComboVGA->currentIndex() >= 0;
}

// One write of the floor: a value on an open key, or a profile-file replacement.
struct RegWrite {
    platform::reg::HKey key = nullptr;
    std::string name;
    std::uint32_t type = reg::kRegDword;
    std::vector<unsigned char> data;
};

RegWrite Dword(platform::reg::HKey key, const std::string& name, std::int32_t number) {
    RegWrite w{key, name, reg::kRegDword, std::vector<unsigned char>(4)};
    std::memcpy(w.data.data(), &number, 4);
    return w;
}

// The new bytes to a temp file beside the target, to disk, renamed over the target, and
// the folder to disk: every write at once on disk, and atomically.
bool ReplaceFloorFile(int folder, const std::string& temp, const std::string& target, const std::string& bytes) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool written = done == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    return written && ::rename(temp.c_str(), target.c_str()) == 0 && ::fsync(folder) == 0;
}

struct Floor {
    std::vector<RegWrite> regWrites;
    int fileWrites = 0;
};

// The same writes as the apply, each once, in the apply's turns of registry and file.
bool FloorApply(const Floor& floor) {
    const std::string& dir = gFixture.applyDir;
    const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    bool ok = true;
    const std::size_t n = std::max(floor.regWrites.size(), static_cast<std::size_t>(floor.fileWrites));
    for (std::size_t i = 0; i < n && ok; ++i) {
        if (i < floor.regWrites.size()) {
            const RegWrite& w = floor.regWrites[i];
            ok = gFixture.env->Registry().SetValue(w.key, w.name, w.type, w.data.data(),
                                         static_cast<std::uint32_t>(w.data.size())) ==
                 platform::reg::Status::Success;
        }
        if (ok && i < static_cast<std::size_t>(floor.fileWrites))
            ok = ReplaceFloorFile(folder, dir + "/floor.ini.tmp", dir + "/floor.ini", gFixture.fullText);
    }
    ::close(folder);
    return ok;
}

platform::reg::HKey OpenFloorKey(const std::string& path) {
    platform::reg::HKey key = nullptr;
    // The pages' paths start at the root with a backslash; the store's do not.
    gFixture.env->Registry().OpenKey(reg::kLocalMachine, path.substr(1), reg::kKeyAllAccess, &key);
    return key;
}

// A fixed number: the time of a write is mostly the disk's, which varies a lot from one
// write to the next, so the figures are medians of many.
constexpr int kApplyRuns = 25;

struct ApplySamples {
    std::vector<double> form;   // ms
    std::vector<double> floor;  // ms
};
ApplySamples gEasy;
ApplySamples gDetail;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each iteration: the apply of the real window (its question answered Yes, its done box OK)
// and its floor, in turns so that a change of the disk's speed meets both. The iteration
// time is the apply's; the floor's goes to the summary.
void ApplyAgainstFloor(benchmark::State& state, void (TForm1::*apply)(), const Floor& floor, ApplySamples& out) {
    TForm1& form = *gFixture.form;
    for (const RegWrite& w : floor.regWrites)
        if (!w.key) {
            state.SkipWithError("the floor's keys cannot be opened");
            return;
        }
    int boxes = 0;
    std::string failure;
    bench::SetBoxAnswer([&](const shell::TMessageBoxRecord& box) {
        ++boxes;
        return box.buttons == shell::TMsgButtons::YesNo ? pages::kIdYes : pages::kIdOk;
    });
    std::int64_t i = 0;
    for (auto _ : state) {
        SeedRegistry();  // the display subkey back, for the apply to delete
        double formMs = 0, floorMs = 0;
        auto runForm = [&] {
            const auto start = std::chrono::steady_clock::now();
            try {
                (form.*apply)();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            formMs = Ms(std::chrono::steady_clock::now() - start);
        };
        auto runFloor = [&] {
            const auto start = std::chrono::steady_clock::now();
            if (!FloorApply(floor)) failure = "a write of the floor failed";
            floorMs = Ms(std::chrono::steady_clock::now() - start);
        };
        if (i++ % 2 == 0) {
            runForm();
            runFloor();
        } else {
            runFloor();
            runForm();
        }
        if (!failure.empty()) break;
        out.form.push_back(formMs);
        out.floor.push_back(floorMs);
        state.SetIterationTime(formMs / 1000);
    }
    bench::SetBoxAnswer(nullptr);
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    else if (boxes != 2 * static_cast<int>(state.iterations()))
        state.SkipWithError("the apply did not ask and report as it should");
}

void BM_Apply_Easy(benchmark::State& state) {
    if (!PrepareForm()) {
        state.SkipWithError("the card list was not filled");
        return;
    }
    SeedRegistry();
    const platform::reg::HKey device = OpenFloorKey(kDeviceKey), scheduler = OpenFloorKey(kSchedulerKey);
    // DriverDesc and eleven values to the device key, TimeSource to the scheduler key; the
    // name and eleven values to [Entry99].
    const TProfileEntry p = AppliedProfile();
    Floor floor;
    RegWrite name{device, "DriverDesc", reg::kRegSz, {p.Name.begin(), p.Name.end()}};
    name.data.push_back(0);
    floor.regWrites.push_back(name);
    floor.fileWrites = 1;
    for (const TProfileSetting& setting : kProfileSettings) {
        if (std::string_view(setting.Name) == "TimeSource") continue;
        floor.regWrites.push_back(Dword(device, setting.Name, p.*setting.Field));
        ++floor.fileWrites;
    }
    floor.regWrites.push_back(Dword(scheduler, "TimeSource", p.TimeSource));
    ApplyAgainstFloor(state, &TForm1::ApplyEasyPage, floor, gEasy);
    gFixture.env->Registry().CloseKey(device);
    gFixture.env->Registry().CloseKey(scheduler);
}
BENCHMARK(BM_Apply_Easy)->Iterations(kApplyRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Apply_Detail(benchmark::State& state) {
    if (!PrepareForm()) {
        state.SkipWithError("the card list was not filled");
        return;
    }
    SeedRegistry();
    const platform::reg::HKey device = OpenFloorKey(kDeviceKey), scheduler = OpenFloorKey(kSchedulerKey);
    // Four list codes and seven flags to the device key, TimeSource to the scheduler key;
    // the same twelve and the description of the first list's item to [Entry99].
    Floor floor;
    for (const char* name : {"VideoDecoder.PerformanceClass", "VideoDecoder.BobWeave", "Display.SurfaceFlipMode",
                             "Display.SurfaceFlipPosition", "Display.DsUseDisplayThread",
                             "Display.IgnoreDownScalingCaps", "Display.AlwaysNeedsColorKey",
                             "Display.InvertFlipOddEven", "Display.DVDMax", "Display.SynchronizeFieldFlips",
                             "Display.UseIgorDirectBob"})
        floor.regWrites.push_back(Dword(device, name, 1));
    floor.regWrites.push_back(Dword(scheduler, "TimeSource", 1));
    floor.fileWrites = 13;
    ApplyAgainstFloor(state, &TForm1::ApplyDetailPage, floor, gDetail);
    gFixture.env->Registry().CloseKey(device);
    gFixture.env->Registry().CloseKey(scheduler);
}
BENCHMARK(BM_Apply_Detail)->Iterations(kApplyRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void SummarizeApply(const char* what, const ApplySamples& s) {
    if (s.form.empty()) return;
    const double form = bench::Median(s.form), floor = bench::Median(s.floor);
    std::printf("%s apply (median of %zu): %.2f ms; its writes done once: %.2f ms\n", what, s.form.size(), form,
                floor);
    if (floor > 0) bench::ReportRatio(std::string(what) + " apply / its writes done once", form / floor, 1.5);
}

const bool kSummary = bench::AddSummary([] {
    const double read = bench::MeanNs("BM_Profile_Floor_ReadFile");
    const double floor = bench::MeanNs("BM_Profile_Floor_NativeReader");
    const double parse = bench::MeanNs("BM_Profile_ReadAndParse");
    const double storage = bench::MeanNs("BM_Profile_LoadProfiles_Storage");
    const double form = bench::MeanNs("BM_Profile_LoadProfileFile");
    if (floor > 0) {
        std::printf("profile file of %zu bytes; floor (a native reader: parse once, 1,380 reads): %.1f us\n",
                    gFixture.fullSize, floor / 1000);
        if (read > 0) std::printf("  open, read, close: %.1f us\n", read / 1000);
        if (parse > 0) std::printf("  read and parse: %.1f us\n", parse / 1000);
        if (storage > 0) {
            std::printf("  LoadProfiles + 4 LoadChoiceList (parse and 1,380 reads): %.1f us\n", storage / 1000);
            bench::ReportRatio("profile: parse and 1,380 reads / native reader", storage / floor, 0.5,
                               read > 0 ? storage / read : 0);
        }
        if (form > 0) {
            std::printf("  LoadProfileFile (the same and 80 list items): %.1f us\n", form / 1000);
            bench::ReportRatio("  LoadProfileFile / native reader", form / floor, 0.5, read > 0 ? form / read : 0);
        }
    }
    SummarizeApply("easy", gEasy);
    SummarizeApply("detail", gDetail);
});

}  // namespace
