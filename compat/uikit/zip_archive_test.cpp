// The skin archive read entry by entry: opening inflates nothing, an entry is inflated when it is
// first asked for (and once), and a broken entry is told apart from a missing one while the
// archive's other entries stay readable. The archives are written with minizip's writer.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <minizip/zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oxla_testing/temp_dir.h"
#include "zip_archive.h"

namespace uikit_test {
namespace {

using uikit::internal::ZipArchive;

struct File {
    std::string name;
    std::string bytes;
    int method;  // Z_DEFLATED, or 0 (stored)
};

// A zip archive of `files`, in order, as bytes.
std::string MakeZip(const std::vector<File>& files) {
    oxla_testing::TempDir dir("zip_archive");
    const std::string path = dir.Path("skin.zip");
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    EXPECT_NE(zip, nullptr);
    for (const File& file : files) {
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip(zip, file.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, file.method, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        EXPECT_EQ(zipWriteInFileInZip(zip, file.bytes.data(),
                                      static_cast<unsigned>(file.bytes.size())),
                  ZIP_OK);
        EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    return oxla_testing::ReadFile(path).value_or("");
}

void PutLe32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// The largest resident size the process has had, in KiB.
long PeakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

uint16_t Le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Where the data of the archive's first entry starts (after its local header).
size_t FirstEntryData(const std::string& zip) {
    return 30u + Le16(zip, 26) + Le16(zip, 28);
}

std::string Text(size_t size, char seed) {
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char>(seed + (i * 7 + i / 13) % 23));
    return text;
}

TEST(ZipArchiveTest, EntriesAreInflatedWhenFirstAskedForAndOnce) {
    const std::string window = "<Window size=\"350,410\"/>";
    const std::string picture = Text(5000, 'a');
    const std::string zip = MakeZip({{"Login.xml", window, Z_DEFLATED},
                                     {"Images\\Logo.PNG", picture, Z_DEFLATED},
                                     {"empty.txt", "", 0},
                                     {"folder/", "", 0}});
    auto archive = ZipArchive::Open(zip.data(), zip.size());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->InflatedCountForTesting(), 0u);

    std::string bytes;
    ASSERT_EQ(archive->Get("./images/logo.png", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, picture);
    EXPECT_EQ(archive->InflatedCountForTesting(), 1u);
    ASSERT_EQ(archive->Get("IMAGES/LOGO.png", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, picture);
    EXPECT_EQ(archive->InflatedCountForTesting(), 1u);  // kept from the first read

    ASSERT_EQ(archive->Get("/login.xml", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, window);
    ASSERT_EQ(archive->Get("empty.txt", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(archive->Get("folder/", &bytes), ZipArchive::Read::kMissing);
    EXPECT_EQ(archive->Get("nothing.xml", &bytes), ZipArchive::Read::kMissing);
}

TEST(ZipArchiveTest, BrokenEntryIsToldAndTheOthersStayReadable) {
    const std::string good = Text(3000, 'k');
    struct Case {
        const char* what;
        int method;
    };
    // Deflated data whose first block is of no valid type, and a stored entry with one byte changed
    // (only its checksum tells).
    for (const Case& c : {Case{"deflated", Z_DEFLATED}, Case{"stored", 0}}) {
        SCOPED_TRACE(c.what);
        std::string zip = MakeZip({{"broken.xml", Text(4000, 'b'), c.method},
                                   {"good.xml", good, Z_DEFLATED}});
        const size_t data = FirstEntryData(zip);
        if (c.method == Z_DEFLATED) {
            zip[data] = '\xff';  // a final block of the reserved type 3
        } else {
            zip[data + 1000] = static_cast<char>(zip[data + 1000] ^ 0x20);
        }
        auto archive = ZipArchive::Open(zip.data(), zip.size());
        ASSERT_NE(archive, nullptr);  // the directory is whole
        std::string bytes = "before";
        EXPECT_EQ(archive->Get("broken.xml", &bytes), ZipArchive::Read::kBroken);
        EXPECT_EQ(bytes, "before");
        EXPECT_EQ(archive->Get("broken.xml", &bytes), ZipArchive::Read::kBroken);  // still told
        ASSERT_EQ(archive->Get("good.xml", &bytes), ZipArchive::Read::kFound);
        EXPECT_EQ(bytes, good);
    }
}

TEST(ZipArchiveTest, BytesWithoutADirectoryAreNoArchive) {
    const std::string zip = MakeZip({{"a.xml", "<a/>", Z_DEFLATED}});
    const std::vector<std::string> refused = {
        "PK but not a zip archive at all",
        zip.substr(0, zip.size() - 10),  // the directory's end cut off
        "",
    };
    for (const std::string& bytes : refused)
        EXPECT_EQ(ZipArchive::Open(bytes.data(), bytes.size()), nullptr) << bytes.size();
}

TEST(ZipArchiveTest, LongNamesAreListedWhole) {
    const std::string name = "images/" + std::string(1500, 'n') + ".png";
    const std::string zip = MakeZip({{name, "picture", Z_DEFLATED}, {"a.xml", "<a/>", 0}});
    auto archive = ZipArchive::Open(zip.data(), zip.size());
    ASSERT_NE(archive, nullptr);
    std::string bytes;
    ASSERT_EQ(archive->Get(name, &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, "picture");
    EXPECT_EQ(archive->Get(name.substr(0, 1023), &bytes), ZipArchive::Read::kMissing);
}

// A size the archive claims is not believed: a few kilobytes that say they inflate to a
// gigabyte take no gigabyte of memory.
TEST(ZipArchiveTest, AClaimedSizeDeflateCannotGiveIsBroken) {
    std::string zip = MakeZip({{"big.bin", Text(4000, 'z'), Z_DEFLATED}, {"a.xml", "<a/>", 0}});
    const uint32_t claimed = 1u << 30;
    PutLe32(&zip, 22, claimed);  // the local header's uncompressed size
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    PutLe32(&zip, central + 24, claimed);  // and the directory's
    auto archive = ZipArchive::Open(zip.data(), zip.size());
    ASSERT_NE(archive, nullptr);
    const long before = PeakResidentKib();
    std::string bytes;
    EXPECT_EQ(archive->Get("big.bin", &bytes), ZipArchive::Read::kBroken);
    EXPECT_LT(PeakResidentKib() - before, 256 * 1024);
    ASSERT_EQ(archive->Get("a.xml", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, "<a/>");
}

// Entries that truly inflate far (zeros) are bounded one by one and together; a refused entry
// leaves the others readable.
TEST(ZipArchiveTest, InflatingIsBoundedByEntryAndInAll) {
    const size_t kib = 1024;
    const std::string zeros(900 * kib, '\0');
    const std::string zip = MakeZip({{"bomb.bin", std::string(2048 * kib, '\0'), Z_DEFLATED},
                                     {"a.bin", zeros, Z_DEFLATED},
                                     {"b.bin", zeros, Z_DEFLATED},
                                     {"c.bin", zeros, Z_DEFLATED},
                                     {"d.bin", zeros, Z_DEFLATED},
                                     {"small.xml", Text(3000, 's'), Z_DEFLATED}});
    auto archive = ZipArchive::Open(zip.data(), zip.size(), {1024 * kib, 3072 * kib});
    ASSERT_NE(archive, nullptr);
    std::string bytes;
    EXPECT_EQ(archive->Get("bomb.bin", &bytes), ZipArchive::Read::kBroken);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        ASSERT_EQ(archive->Get(name, &bytes), ZipArchive::Read::kFound) << name;
        EXPECT_EQ(bytes, zeros);
    }
    EXPECT_EQ(archive->Get("d.bin", &bytes), ZipArchive::Read::kBroken);  // over the total
    ASSERT_EQ(archive->Get("small.xml", &bytes), ZipArchive::Read::kFound);
    EXPECT_EQ(bytes, Text(3000, 's'));
    ASSERT_EQ(archive->Get("a.bin", &bytes), ZipArchive::Read::kFound);  // kept, not counted again
}

}  // namespace
}  // namespace uikit_test
