// Cost of one open + read, and of one open + read + write, of a value in a small store
// (10^3 values) and in a big one (10^6 values), measured in one run; the ratios big / small
// go to the final table. Each iteration takes a key and a value drawn at random (the same
// sequence for both stores), so that the big store is not measured on a few pages that stay
// in its caches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/SqliteRegistry.h"

namespace reg = platform::reg;

namespace {

constexpr int kValuesPerKey = 100;

std::string KeyName(int k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "K%05d", k);
    return buf;
}

// Fills root with keys x kValuesPerKey DWORD values, in one transaction.
bool Fill(reg::Registry& r, reg::HKey root, int keys) {
    return r.Transaction(root, [&] {
        for (int k = 0; k < keys; ++k) {
            reg::HKey key = nullptr;
            if (r.CreateKey(root, "Software\\Bench\\" + KeyName(k), reg::kKeyAllAccess, &key) !=
                reg::Status::Success)
                return false;
            for (int v = 0; v < kValuesPerKey; ++v) {
                char name[16];
                std::snprintf(name, sizeof name, "V%03d", v);
                const std::uint32_t n = static_cast<std::uint32_t>(k * kValuesPerKey + v);
                if (r.SetValue(key, name, reg::kRegDword, reinterpret_cast<const unsigned char*>(&n), 4) !=
                    reg::Status::Success)
                    return false;
            }
            r.CloseKey(key);
        }
        return true;
    }) == reg::Status::Success;
}

// The stores are filled at their first use, so that a run that leaves these benchmarks out
// does not wait for it.
std::unique_ptr<reg::Registry> gStore;
double gFillSeconds = 0;

bool StoresReady() {
    static const bool filled = [] {
        const std::string dir = bench::MakeTempFolder("registry");
        if (dir.empty()) return false;
        gStore = reg::NewSqliteRegistry(dir, platform::CodePage::Utf8);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = Fill(*gStore, reg::kCurrentUser, 1000 / kValuesPerKey) &&
                        Fill(*gStore, reg::kLocalMachine, 1000000 / kValuesPerKey);
        gFillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return ok;
    }();
    return filled;
}

// The store goes before its folder.
const bool kCleanUp = bench::AddCleanUp([] { gStore.reset(); });

// Where each iteration goes: a key path and a value name, drawn once for all runs.
struct Target {
    std::string key;
    std::string value;
};

const std::vector<Target>& Targets(int keys) {
    static std::vector<Target> small, big;
    std::vector<Target>& targets = keys == 1000 / kValuesPerKey ? small : big;
    if (targets.empty()) {
        std::mt19937 random(14);
        std::uniform_int_distribution<int> key(0, keys - 1), value(0, kValuesPerKey - 1);
        for (int i = 0; i < 4096; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "V%03d", value(random));
            targets.push_back({"Software\\Bench\\" + KeyName(key(random)), name});
        }
    }
    return targets;
}

void OpenRead(benchmark::State& state, reg::HKey root, int keys, bool write) {
    if (!StoresReady()) {
        state.SkipWithError("filling the stores failed");
        return;
    }
    reg::Registry& r = *gStore;
    const std::vector<Target>& targets = Targets(keys);
    std::size_t i = 0;
    for (auto _ : state) {
        const Target& t = targets[i++ % targets.size()];
        reg::HKey key = nullptr;
        if (r.OpenKey(root, t.key, write ? reg::kKeyAllAccess : reg::kKeyRead, &key) != reg::Status::Success) {
            state.SkipWithError("open failed");
            break;
        }
        std::uint32_t n = 0, size = 4, type = 0;
        if (r.QueryValue(key, t.value, &type, reinterpret_cast<unsigned char*>(&n), &size) != reg::Status::Success) {
            state.SkipWithError("read failed");
            break;
        }
        if (write) {
            ++n;
            if (r.SetValue(key, t.value, reg::kRegDword, reinterpret_cast<const unsigned char*>(&n), 4) !=
                reg::Status::Success) {
                state.SkipWithError("write failed");
                break;
            }
        }
        r.CloseKey(key);
        benchmark::DoNotOptimize(n);
    }
}

// The small store is HKEY_CURRENT_USER's file, the big one HKEY_LOCAL_MACHINE's.
constexpr int kSmallKeys = 1000 / kValuesPerKey;
constexpr int kBigKeys = 1000000 / kValuesPerKey;
void BM_OpenRead_1e3Values(benchmark::State& state) { OpenRead(state, reg::kCurrentUser, kSmallKeys, false); }
void BM_OpenRead_1e6Values(benchmark::State& state) { OpenRead(state, reg::kLocalMachine, kBigKeys, false); }
void BM_OpenReadWrite_1e3Values(benchmark::State& state) { OpenRead(state, reg::kCurrentUser, kSmallKeys, true); }
void BM_OpenReadWrite_1e6Values(benchmark::State& state) { OpenRead(state, reg::kLocalMachine, kBigKeys, true); }
BENCHMARK(BM_OpenRead_1e3Values);
BENCHMARK(BM_OpenRead_1e6Values);
BENCHMARK(BM_OpenReadWrite_1e3Values);
BENCHMARK(BM_OpenReadWrite_1e6Values);

const bool kSummary = bench::AddSummary([] {
    if (gFillSeconds > 0) std::printf("stores filled (10^3 and 10^6 values) in %.1f s\n", gFillSeconds);
    for (const char* what : {"OpenRead", "OpenReadWrite"}) {
        const double small = bench::MeanNs(std::string("BM_") + what + "_1e3Values");
        const double big = bench::MeanNs(std::string("BM_") + what + "_1e6Values");
        if (small <= 0 || big <= 0) continue;
        const bool write = std::string(what) == "OpenReadWrite";
        std::printf("open+read%s of a random value: %.1f us among 10^3 values, %.1f us among 10^6\n",
                    write ? "+write" : "", small / 1000, big / 1000);
        bench::ReportRatio(std::string("registry open+read") + (write ? "+write" : "") +
                               ", random values, 10^6 / 10^3",
                           big / small, 1.5);
    }
});

}  // namespace
