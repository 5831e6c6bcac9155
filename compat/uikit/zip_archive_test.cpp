// The skin archive read entry by entry: opening inflates nothing, an entry is inflated when it is
// first asked for (and once), and a broken entry is told apart from a missing one while the
// archive's other entries stay readable. The archives are written with minizip's writer.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace uikit_test
