// Replays a fuzz harness over its checked-in corpus as ordinary GoogleTest tests, so inputs
// found by fuzzing stay regression tests in builds without libFuzzer.
// Single-threaded: main() picks the inputs, then each test feeds one file to the harness.
//   <name>_replay                  every file of the corpus folder, one test each
//   <name>_replay FILE...          only these files (ctest runs one file per test this way)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a harness; libFuzzer calls it once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

struct CorpusFile {
    std::string name;  // test name: the file name reduced to [A-Za-z0-9_], made unique
    fs::path path;
};

// Failure messages name the file, not the bytes of the parameter.
void PrintTo(const CorpusFile& file, std::ostream* out) {
    *out << file.path;
}

std::vector<fs::path>& SelectedFiles() {
    static std::vector<fs::path> files;  // set by main() before the tests are registered
    return files;
}

std::vector<fs::path> CorpusFolderFiles() {
    std::vector<fs::path> paths;
    std::error_code error;
    for (fs::directory_iterator it(OXLA_FUZZ_CORPUS, error), end; !error && it != end;
         it.increment(error)) {
        if (it->is_regular_file()) {
            paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<CorpusFile> ListInputs() {
    const std::vector<fs::path> paths =
        SelectedFiles().empty() ? CorpusFolderFiles() : SelectedFiles();
    std::vector<CorpusFile> files;
    for (const fs::path& path : paths) {
        std::string name = path.filename().string();
        for (char& c : name) {
            const bool plain =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            c = plain ? c : '_';
        }
        files.push_back({name + "_" + std::to_string(files.size()), path});
    }
    return files;
}

bool ReadAll(const fs::path& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return false;
    }
    const std::streamoff size = in.tellg();
    if (size < 0) {
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes->data()), size);
    return in.gcount() == size;
}

class Replay : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(Replay, Input) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadAll(GetParam().path, &bytes)) << GetParam().path;
    // libFuzzer never passes a null pointer, even for an empty input.
    static const uint8_t kEmpty = 0;
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, ::testing::ValuesIn(ListInputs()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                             return info.param.name;
                         });

// An empty or missing corpus folder would otherwise pass without testing anything.
TEST(CorpusFolder, HoldsInputs) {
    EXPECT_FALSE(CorpusFolderFiles().empty()) << "no inputs in " << OXLA_FUZZ_CORPUS;
}

}  // namespace

int main(int argc, char** argv) {
    // The inputs must be known before InitGoogleTest registers the parameterised tests.
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            SelectedFiles().push_back(argv[i]);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    return RUN_ALL_TESTS();
}
