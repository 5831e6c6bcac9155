// Test-only: the container fixtures, built once per test program by the fixture script (with
// python3, openssl and zip) into a folder that lives until the program ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "oxla_testing/temp_dir.h"

namespace grtest {

inline const std::string kZipPassword = "pack-secret";

// The fixture folder; fails the calling test when the script does.
inline const std::string& Fixtures() {
    static std::unique_ptr<oxla_testing::TempDir> dir;
    if (dir == nullptr) {
        dir = std::make_unique<oxla_testing::TempDir>("gr_fixtures");
        const std::string command =
            std::string("python3 ") + GR_FIXTURE_SCRIPT + " " + dir->Path() + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    static const std::string path = dir->Path();
    return path;
}

inline std::string Fixture(const std::string& name) { return Fixtures() + "/" + name; }

// Names of the files directly inside `folder`, sorted.
inline std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace grtest
