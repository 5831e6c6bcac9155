// Unpacking a downloaded package: passwords, hostile names, size limits, bombs and crowds.
#include "packageunzip.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "grcontainer.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

TEST(UnzipPackage, ZipWithPasswordUnpacksExactly) {
    TempDir out("unzip_good");
    ASSERT_EQ(UnzipPackage(grtest::Fixture("good.zip"), out.Path(), grtest::kZipPassword), QV_OK);
    EXPECT_EQ(grtest::Listing(out.Path()),
              (std::vector<std::string>{"empty.dat", "record.flv", "record.xml"}));
    for (const char* name : {"empty.dat", "record.flv", "record.xml"}) {
        EXPECT_EQ(ReadFile(out.Path(name)), ReadFile(grtest::Fixture(std::string("plain/") + name)));
    }
}

TEST(UnzipPackage, WrongPasswordOrBadEntryFailsTheUnpack) {
    struct Case {
        const char* zip;
        std::string password;
    } cases[] = {{"good.zip", "wrong"}, {"good.zip", ""}, {"badentry.zip", grtest::kZipPassword}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " / " + c.password);
        TempDir out("unzip_bad");
        EXPECT_EQ(UnzipPackage(grtest::Fixture(c.zip), out.Path(), c.password), QV_ERROR_FAILURE);
        // The failed entry leaves no file behind.
        EXPECT_FALSE(fs::exists(out.Path("record.flv")));
    }
    TempDir out("unzip_missing");
    EXPECT_EQ(UnzipPackage(out.Path("none.zip"), out.Path(), ""), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(UnzipPackage("", out.Path(), ""), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(UnzipPackage(grtest::Fixture("good.zip"), out.Path("nofolder"), ""),
              QV_ERROR_NULL_POINTER);
}

TEST(UnzipPackage, HostileNamesWriteNothingOutsideTheTarget) {
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        TempDir root("unzip_hostile");
        fs::create_directories(root.Path("a/b/out"));
        const std::string out = root.Path("a/b/out");
        EXPECT_EQ(UnzipPackage(grtest::Fixture("hostile" + std::to_string(i) + ".zip"), out, ""),
                  QV_ERROR_FAILURE);
        EXPECT_EQ(grtest::Listing(out), (std::vector<std::string>{"ok.txt"}));
        EXPECT_EQ(grtest::Listing(root.Path()), (std::vector<std::string>{"a"}));
        EXPECT_EQ(grtest::Listing(root.Path("a")), (std::vector<std::string>{"b"}));
        EXPECT_EQ(grtest::Listing(root.Path("a/b")), (std::vector<std::string>{"out"}));
        EXPECT_FALSE(fs::exists("/abs.txt"));
    }
}

TEST(UnzipPackage, SizesAreEnforced) {
    TempDir out("unzip_sizes");
    // The entry inflates past the size its directory declares.
    EXPECT_EQ(UnzipPackage(grtest::Fixture("forged.zip"), out.Path(), ""), QV_ERROR_FAILURE);
    EXPECT_FALSE(fs::exists(out.Path("big.bin")));
    // A cap below the package's total.
    EXPECT_EQ(UnzipPackage(grtest::Fixture("good.zip"), out.Path(), grtest::kZipPassword, 1000),
              QV_ERROR_FAILURE);
}

TEST(UnzipPackage, BombsAndCrowdsAreRefusedBeforeAnythingIsWritten) {
    // Each is refused from its directory alone: even the good entry before the bad one is
    // never written.
    for (const char* zip : {"bomb.zip", "entries_over.zip"}) {
        SCOPED_TRACE(zip);
        TempDir out("unzip_bomb");
        EXPECT_EQ(UnzipPackage(grtest::Fixture(zip), out.Path(), ""), QV_ERROR_FAILURE);
        EXPECT_TRUE(grtest::Listing(out.Path()).empty());
    }
    // A package past the room it is given is refused the same way.
    TempDir small("unzip_room");
    EXPECT_EQ(UnzipPackage(grtest::Fixture("regular.zip"), small.Path(), "", 100000),
              QV_ERROR_FAILURE);
    EXPECT_TRUE(grtest::Listing(small.Path()).empty());
    // Ordinary compressible data and the largest allowed count of entries still unpack.
    TempDir regular("unzip_regular");
    ASSERT_EQ(UnzipPackage(grtest::Fixture("regular.zip"), regular.Path(), ""), QV_OK);
    EXPECT_GT(fs::file_size(regular.Path("record.xml")), 2000000u);
    TempDir crowd("unzip_crowd");
    ASSERT_EQ(UnzipPackage(grtest::Fixture("entries_max.zip"), crowd.Path(), ""), QV_OK);
    EXPECT_EQ(grtest::Listing(crowd.Path()).size(), kMaxPackageEntries);
}

TEST(UnzipPackage, FoldersAndBackslashesStayInside) {
    TempDir out("unzip_nested");
    ASSERT_EQ(UnzipPackage(grtest::Fixture("nested.zip"), out.Path(), ""), QV_OK);
    EXPECT_EQ(ReadFile(out.Path("pages/p1.html")), "<p>1</p>");

    TempDir linked("unzip_link");
    TempDir elsewhere("unzip_elsewhere");
    fs::create_directory_symlink(elsewhere.Path(), linked.Path("pages"));
    EXPECT_EQ(UnzipPackage(grtest::Fixture("nested.zip"), linked.Path(), ""), QV_ERROR_FAILURE);
    EXPECT_TRUE(grtest::Listing(elsewhere.Path()).empty());
}

}  // namespace
