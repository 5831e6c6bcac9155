// Cost of the page codec: opening, inserting and reading rows shaped like download records in
// a plain and an encrypted database in the same run, then the encrypted / plain ratio of each.
// Not a test: run it in a release build.
//
// Files larger than SQLite's page cache, one step a process so that pair-bench can set the
// keyed file beside the plain one (scripts/bench-codec-large):
//   oxla_app_codec_benchmark --create PATH plain|keyed ROWS   (PATH made anew, absolute)
//   oxla_app_codec_benchmark --lookup PATH plain|keyed COUNT  (random uids)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_codec.h"
#include "db_codec_internal.h"
#include "oxla_testing/bench_scratch.h"

namespace {

constexpr char kKey[] = "vrom_kt";
std::string g_folder;

const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS user_down(uid VARCHAR PRIMARY KEY, fileName TEXT, fileUrl TEXT, "
    "filePath TEXT, currSize INTEGER, totleSize INTEGER, fileStatus INTEGER, fileTime TEXT, "
    "scheduleSerialNum TEXT, lectureSerialNum TEXT, currentScheduleId INTEGER, "
    "isStandardClass INTEGER, videoProvider INTEGER, liveDownId TEXT, down_curr_percent INTEGER)";
const char kInsert[] =
    "INSERT INTO user_down(uid, fileName, fileUrl, filePath, currSize, totleSize, fileStatus,"
    "fileTime,scheduleSerialNum,lectureSerialNum,currentScheduleId,isStandardClass,"
    "videoProvider,liveDownId,down_curr_percent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?)";

// The encrypted database opens the way the client opens it: the key in the URI, taken by the
// codec file before SQLite reads the header.
sqlite3* OpenDatabase(const std::string& path, bool encrypted) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (encrypted) {
        const std::string uri = "file://" + path + "?key=" + kKey;
        sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr);
    } else {
        sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    }
    return db;
}

void InsertRecord(sqlite3_stmt* stmt, int64_t n) {
    const std::string uid = "uid-" + std::to_string(n);
    const std::string name =
        "第" + std::to_string(n % 40) + "讲 课件 lesson-" + std::to_string(n) + ".pdf";
    const std::string url = "https://resource.example.com/courseware/2023/09/" + uid + ".pdf";
    const std::string path = "/home/student/Oxla/download/" + name;
    const std::string texts[] = {uid, name, url, path};
    for (int i = 0; i < 4; ++i) {
        sqlite3_bind_text(stmt, i + 1, texts[i].c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_bind_int64(stmt, 5, 1048576 * (n % 300));
    sqlite3_bind_int64(stmt, 6, 1048576 * 300);
    sqlite3_bind_int(stmt, 7, static_cast<int>(n % 3) - 1);
    sqlite3_bind_text(stmt, 8, "2023-9-1 20:15:7", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 9, "SCH20230901001", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 10, "LEC20230901007", -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 11, 880000 + n);
    sqlite3_bind_int(stmt, 12, 1);
    sqlite3_bind_int(stmt, 13, 1);
    sqlite3_bind_text(stmt, 14, "", -1, SQLITE_STATIC);
    sqlite3_bind_int(stmt, 15, static_cast<int>(n % 101));
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
}

void Fill(sqlite3* db, int64_t first, int64_t rows, bool oneTransaction) {
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    if (oneTransaction)
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t n = first; n < first + rows; ++n)
        InsertRecord(stmt, n);
    if (oneTransaction)
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(stmt);
}

std::string Path(const char* name, bool encrypted) {
    return g_folder + "/" + name + (encrypted ? "-enc.db" : "-plain.db");
}

// A database of 5000 records, made once per kind.
std::string Prepared(bool encrypted) {
    const std::string path = Path("prepared", encrypted);
    if (!std::filesystem::exists(path)) {
        sqlite3* db = OpenDatabase(path, encrypted);
        Fill(db, 0, 5000, true);
        sqlite3_close(db);
    }
    return path;
}

// Open, key, and the first read (page 1 and the schema). encrypted:2 keys the connection after
// the open with sqlite3_key (SQLite then reads the header twice), for comparison.
void BM_Open(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const bool keyAfterOpen = state.range(0) == 2;
    const std::string path = Prepared(encrypted);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (keyAfterOpen) {
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_key(db, kKey, sizeof(kKey) - 1);
        } else {
            db = OpenDatabase(path, encrypted);
        }
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr);
        sqlite3_step(stmt);
        benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// 1000 records in one transaction.
void BM_InsertBatch(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = Path("batch", encrypted);
    sqlite3* db = OpenDatabase(path, encrypted);
    int64_t next = 0;
    for (auto _ : state) {
        Fill(db, next, 1000, true);
        next += 1000;
    }
    sqlite3_close(db);
    std::filesystem::remove(path);
    state.SetItemsProcessed(next);
}

// One record per transaction, as the download queue saves them (each a synced commit).
void BM_InsertEach(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = Path("each", encrypted);
    sqlite3* db = OpenDatabase(path, encrypted);
    int64_t next = 0;
    for (auto _ : state)
        Fill(db, next++, 1, false);
    sqlite3_close(db);
    std::filesystem::remove(path);
    state.SetItemsProcessed(next);
}

// Every record read by a fresh connection, so that each page comes from the file.
void BM_SelectAll(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = Prepared(encrypted);
    for (auto _ : state) {
        sqlite3* db = OpenDatabase(path, encrypted);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT * FROM user_down where fileStatus=0 or fileStatus=-1 order "
                           "by fileTime desc",
                           -1, &stmt, nullptr);
        int64_t bytes = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            bytes += sqlite3_column_bytes(stmt, 2);
        benchmark::DoNotOptimize(bytes);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// 1000 records looked up by uid on one connection, each its own read transaction (as the
// client asks for one record at a time): SQLite checks page 1's change counter every time.
void BM_Lookup(benchmark::State& state) {
    const bool encrypted = state.range(0) != 0;
    const std::string path = Prepared(encrypted);
    sqlite3* db = OpenDatabase(path, encrypted);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT fileStatus FROM user_down WHERE uid=?", -1, &stmt, nullptr);
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i, ++n) {
            const std::string uid = "uid-" + std::to_string((n * 7919) % 5000);
            sqlite3_bind_text(stmt, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW)
                benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
            sqlite3_reset(stmt);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(n);
}

// ---- One step a process, on files larger than SQLite's page cache --------------------------

// Opens PATH as `kind` says; null when it does not open.
sqlite3* OpenKind(const std::string& path, const std::string& kind) {
    return OpenDatabase(path, kind != "plain");
}

int CreateStep(const std::string& path, const std::string& kind, int64_t rows) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    sqlite3* db = OpenKind(path, kind);
    if (db == nullptr)
        return 1;
    Fill(db, 0, rows, true);
    return sqlite3_close(db) == SQLITE_OK ? 0 : 1;
}

int LookupStep(const std::string& path, const std::string& kind, int64_t count) {
    sqlite3* db = OpenKind(path, kind);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_stmt* rows = nullptr;
    if (db == nullptr ||
        sqlite3_prepare_v2(db, "SELECT max(rowid) FROM user_down", -1, &rows, nullptr) !=
            SQLITE_OK ||
        sqlite3_step(rows) != SQLITE_ROW ||
        sqlite3_prepare_v2(db, "SELECT fileStatus FROM user_down WHERE uid=?", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        return 1;
    }
    const int64_t total = sqlite3_column_int64(rows, 0);
    sqlite3_finalize(rows);
    uint64_t state = 88172645463325252ull;  // xorshift: the same uids in every run
    int64_t found = 0;
    for (int64_t i = 0; i < count && total > 0; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const std::string uid = "uid-" + std::to_string(state % static_cast<uint64_t>(total));
        sqlite3_bind_text(stmt, 1, uid.c_str(), -1, SQLITE_TRANSIENT);
        found += sqlite3_step(stmt) == SQLITE_ROW ? 1 : 0;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    bool inMemory = false;
    if (const oxla_codec::PageCodec* codec = oxla_codec::FindPageCodec(db, "main", &inMemory);
        codec != nullptr && codec->encrypted && std::getenv("OXLA_BENCH_PAGES") != nullptr) {
        std::fprintf(stderr, "pages deciphered %llu, taken from the kept pages %llu\n",
                     static_cast<unsigned long long>(codec->pagesDeciphered),
                     static_cast<unsigned long long>(codec->pagesReused));
    }
    sqlite3_close(db);
    return found == count ? 0 : 1;
}

// The codec's own costs, without SQLite: one digest of a page key, the key derivation of an
// open, and one page of 4 KiB deciphered and enciphered (page key, vector, key schedule and the
// CBC pass), each page a new one, as when a connection first reads a file.
void BM_DeriveKey(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(oxla_codec::codecDeriveKey(kKey, sizeof(kKey) - 1));
}

void BM_PageCipher(benchmark::State& state) {
    const bool encrypt = state.range(0) != 0;
    const std::optional<oxla_codec::Key16> key = oxla_codec::codecDeriveKey(kKey, sizeof(kKey) - 1);
    oxla_codec::AesCbcCipher cipher;
    std::vector<uint8_t> page(4096, 0x5a);
    uint32_t number = 1;
    for (auto _ : state) {
        const bool ok = encrypt ? cipher.EncryptPage(*key, number, page.data(), page.size())
                                : cipher.DecryptPage(*key, number, page.data(), page.size());
        benchmark::DoNotOptimize(ok);
        ++number;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}

void BM_Md5(benchmark::State& state) {  // 24 bytes, a page key's material
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    uint8_t data[24] = {1, 2, 3};
    for (auto _ : state) {
        oxla_codec::codecMd5(ctx, data, sizeof(data), data);
        benchmark::DoNotOptimize(data);
    }
    EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_Md5);
BENCHMARK(BM_DeriveKey);
BENCHMARK(BM_PageCipher)->ArgName("encrypt")->Arg(0)->Arg(1);

// The database benchmarks. With OXLA_BENCH_ITERATIONS=n each runs exactly n iterations, so that
// an instruction count (valgrind --tool=callgrind) divides by a known number.
void RegisterDatabaseBenchmarks() {
    const char* fixed = std::getenv("OXLA_BENCH_ITERATIONS");
    const int64_t iterations = fixed != nullptr ? std::atoll(fixed) : 0;
    const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
        {"BM_Open", BM_Open},
        {"BM_InsertBatch", BM_InsertBatch},
        {"BM_InsertEach", BM_InsertEach},
        {"BM_SelectAll", BM_SelectAll},
        {"BM_Lookup", BM_Lookup}};
    for (const auto& [name, function] : benchmarks) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
        b->ArgName("encrypted")->Arg(0)->Arg(1);
        if (std::string(name) == "BM_Open")
            b->Arg(2);
        if (iterations > 0)
            b->Iterations(iterations);
    }
}

// Prints the runs as usual and keeps each benchmark's time per iteration for the ratios: the
// median when the run is repeated (--benchmark_repetitions), else the single run's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            const std::pair<double, double> times{run.GetAdjustedRealTime(),
                                                  run.GetAdjustedCPUTime()};
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = times;
            } else if (run.run_type == Run::RT_Iteration) {
                singles[name] = times;
            }
        }
    }
    // Real and CPU time of a benchmark; zeros when it did not run.
    std::pair<double, double> Times(const std::string& name) const {
        auto it = medians.find(name);
        if (it != medians.end())
            return it->second;
        it = singles.find(name);
        return it != singles.end() ? it->second : std::pair<double, double>{};
    }
    std::map<std::string, std::pair<double, double>> medians;
    std::map<std::string, std::pair<double, double>> singles;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && (std::string(argv[1]) == "--create" || std::string(argv[1]) == "--lookup")) {
        RegisterCodecVfs();
        const int64_t amount = std::atoll(argv[4]);
        return std::string(argv[1]) == "--create" ? CreateStep(argv[2], argv[3], amount)
                                                  : LookupStep(argv[2], argv[3], amount);
    }
    const oxla_testing::BenchScratch scratch("oxla_codec_bench");
    if (!scratch.Made())
        return 1;
    g_folder = scratch.Path();
    RegisterCodecVfs();
    RegisterDatabaseBenchmarks();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The inserts wait for fsync: their real time varies with the disk, their CPU time shows
    // what the codec adds.
    std::printf("\nencrypted / plain (goal: at most 1.2)     real    cpu\n");
    for (const char* name :
         {"BM_Open", "BM_InsertBatch", "BM_InsertEach", "BM_SelectAll", "BM_Lookup"}) {
        const auto [plainReal, plainCpu] = reporter.Times(std::string(name) + "/encrypted:0");
        const auto [keyedReal, keyedCpu] = reporter.Times(std::string(name) + "/encrypted:1");
        if (plainReal > 0 && plainCpu > 0) {
            std::printf("  %-36s %6.3f %6.3f\n", name, keyedReal / plainReal, keyedCpu / plainCpu);
        }
        const auto [afterReal, afterCpu] = reporter.Times(std::string(name) + "/encrypted:2");
        if (plainReal > 0 && plainCpu > 0 && afterReal > 0) {
            std::printf("  %-36s %6.3f %6.3f\n", "  (key after the open)", afterReal / plainReal,
                        afterCpu / plainCpu);
        }
    }
    benchmark::Shutdown();
    return 0;
}
