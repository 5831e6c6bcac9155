// The recording container: fixtures of independent tools read and written byte for byte, the
// placed writer, refusals that leave no container, and names that would leave the folder.
#include "grcontainer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "grcipher.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

const std::vector<std::string> kPlainNames = {"empty.dat", "record.flv", "record.xml"};

void ExpectSameFiles(const std::string& got) {
    EXPECT_EQ(grtest::Listing(got), kPlainNames);
    for (const auto& name : kPlainNames) {
        EXPECT_EQ(ReadFile(got + "/" + name), ReadFile(grtest::Fixture("plain/" + name))) << name;
    }
}

TEST(GRContainer, FixturesFromIndependentToolsDecodeExactly) {
    for (const char* fixture : {"v0.gr", "v1.gr"}) {
        SCOPED_TRACE(fixture);
        TempDir out("gr_out");
        CGRFileReader reader;
        ASSERT_EQ(reader.Parse2Path(grtest::Fixture(fixture), out.Path()), QV_OK);
        ExpectSameFiles(out.Path());
    }
    uint32_t tag = 7;
    EXPECT_EQ(IsGRFile(grtest::Fixture("v0.gr"), nullptr, &tag), 1);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(IsGRFile(grtest::Fixture("v1.gr"), ".gr", &tag), 1);
    EXPECT_EQ(tag, 0x0A0B0C0Du);
}

TEST(GRContainer, WriterReproducesFixturesByteForByte) {
    TempDir out("gr_write");
    CGRFile v0;
    ASSERT_EQ(v0.AddFolder(out.Path("v0.gr"), grtest::Fixture("plain"), 0, 0), QV_OK);
    EXPECT_EQ(ReadFile(out.Path("v0.gr")), ReadFile(grtest::Fixture("v0.gr")));

    // The tag read from a package carries into a new one.
    uint32_t tag = 0;
    ASSERT_EQ(IsGRFile(grtest::Fixture("v1.gr"), "gr", &tag), 1);
    CGRFile v1;
    ASSERT_EQ(v1.Init(out.Path("v1.GR"), tag, 1), QV_OK);  // extension letters go lower case
    for (const auto& name : kPlainNames) {
        ASSERT_EQ(v1.AddFile(grtest::Fixture("plain/" + name)), QV_OK);
    }
    EXPECT_EQ(ReadFile(out.Path("v1.GR")), ReadFile(grtest::Fixture("v1.gr")));
}

TEST(GRContainer, WriterRefusalsLeaveNoContainer) {
    TempDir dir("gr_refuse");
    WriteFile(dir.Path("a.txt"), "abc");
    const std::string name116(116, 'n');
    WriteFile(dir.Path(name116), "x");
    WriteFile(dir.Path(std::string(115, 'n')), "x");
    // Sparse: a length that does not fit the entry's 32-bit field, without writing 4 GiB.
    WriteFile(dir.Path("huge.bin"), "");
    fs::resize_file(dir.Path("huge.bin"), uint64_t{0xFFFFFFFF} + 1);
    struct Case {
        const char* what;
        std::string container;
        std::string file;
        uint8_t version;
        QvResult expected;
    } cases[] = {
        {"container name without a dot", dir.Path("nodot"), dir.Path("a.txt"), 0, QV_ERROR_FAILURE},
        {"four-letter extension", dir.Path("x.abcd"), dir.Path("a.txt"), 0, QV_ERROR_FAILURE},
        {"missing source", dir.Path("x.gr"), dir.Path("missing"), 0, QV_ERROR_FAILURE},
        {"first name over the head buffer", dir.Path("x.gr"), dir.Path(name116), 1,
         QV_ERROR_INVALID_ARG},
        {"folder as source", dir.Path("x.gr"), dir.Path(), 0, QV_ERROR_FAILURE},
        {"file over 0xFFFFFFFF bytes", dir.Path("x.gr"), dir.Path("huge.bin"), 0,
         QV_ERROR_INVALID_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGRFile writer;
        ASSERT_EQ(writer.Init(c.container, 0, c.version), QV_OK);
        EXPECT_EQ(writer.AddFile(c.file), c.expected);
        EXPECT_FALSE(fs::exists(c.container));
    }
    // 115 bytes fit with version 1; 116 fit with version 0.
    CGRFile fits;
    ASSERT_EQ(fits.Init(dir.Path("fits.gr"), 0, 1), QV_OK);
    EXPECT_EQ(fits.AddFile(dir.Path(std::string(115, 'n'))), QV_OK);
    CGRFile fits0;
    ASSERT_EQ(fits0.Init(dir.Path("fits0.gr"), 0, 0), QV_OK);
    EXPECT_EQ(fits0.AddFile(dir.Path(name116)), QV_OK);

    CGRFile twice;
    EXPECT_EQ(twice.AddFile(dir.Path("a.txt")), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(twice.Init("", 0, 0), QV_ERROR_INVALID_ARG);
    ASSERT_EQ(twice.Init(dir.Path("t.gr"), 0, 0), QV_OK);
    EXPECT_EQ(twice.Init(dir.Path("t.gr"), 0, 0), QV_ERROR_WRONG_STATUS);
}

// A container laid out in advance may be filled in any order, from several threads and in
// pieces of any size (here: last entry first, data cut at odd places across the 64 KiB pieces
// of the cipher): the file is byte for byte the one the sequential writer gives.
TEST(GRContainer, PlacedWriterInAnyOrderGivesTheSequentialContainer) {
    TempDir dir("gr_placed");
    std::vector<std::pair<std::string, std::string>> files = {
        {"record.xml", "<conf/>"},
        {"empty.dat", ""},
        {"big.flv", std::string(200001, '\0')},
        {"page 1.txt", std::string(65536, 'p')}};
    for (size_t i = 0; i < files[2].second.size(); ++i) {
        files[2].second[i] = static_cast<char>(i * 31 + i / 977);
    }
    for (uint8_t version : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(version));
        CGRFile sequential;
        const std::string tag = std::to_string(version);
        ASSERT_EQ(sequential.Init(dir.Path("seq" + tag + ".gr"), 0x01020304, version), QV_OK);
        std::vector<GREntryPlan> plan;
        for (const auto& [name, content] : files) {
            WriteFile(dir.Path(name), content);
            ASSERT_EQ(sequential.AddFile(dir.Path(name)), QV_OK);
            plan.push_back({name, content.size()});
        }
        sequential.Close();

        CGRPlacedFile placed;
        ASSERT_TRUE(placed.Create(dir.Path("placed" + tag + ".gr"), 0x01020304, version, plan));
        // The first entry whole from its file, on another thread, while the rest is written here.
        std::thread first(
            [&] { EXPECT_EQ(placed.WriteEntryFrom(0, dir.Path("record.xml"), {}), QV_OK); });
        for (size_t index = files.size() - 1; index > 0; --index) {
            EXPECT_EQ(placed.WriteHead(index), QV_OK);
            std::string data = files[index].second;
            for (size_t at = 0; at < data.size();) {
                const size_t run = std::min<size_t>(data.size() - at, 40000 + at % 7);
                EXPECT_EQ(
                    placed.WriteData(index, at, reinterpret_cast<unsigned char*>(&data[at]), run),
                    QV_OK);
                at += run;
            }
        }
        first.join();
        unsigned char byte = 0;
        EXPECT_EQ(placed.WriteData(1, 0, &byte, 1), QV_ERROR_INVALID_ARG) << "past the entry";
        EXPECT_EQ(placed.WriteEntryFrom(2, dir.Path("record.xml"), {}), QV_ERROR_FAILURE)
            << "a file of another length";
        ASSERT_TRUE(placed.Close(true));
        EXPECT_TRUE(ReadFile(dir.Path("placed" + tag + ".gr")) ==
                    ReadFile(dir.Path("seq" + tag + ".gr")));
    }
}

// What the sequential writer refuses cannot be laid out either, and leaves no file; a layout
// closed without keeping it is removed.
TEST(GRContainer, PlacedWriterRefusalsAndDropLeaveNoContainer) {
    TempDir dir("gr_placed_refuse");
    struct Case {
        const char* what;
        std::string container;
        std::vector<GREntryPlan> plan;
        uint8_t version;
    } cases[] = {
        {"no entry", dir.Path("x.gr"), {}, 0},
        {"container name without a dot", dir.Path("nodot"), {{"a", 1}}, 0},
        {"four-letter extension", dir.Path("x.abcd"), {{"a", 1}}, 0},
        {"first name over the head buffer", dir.Path("x.gr"), {{std::string(116, 'n'), 1}}, 1},
        {"later name of 256 bytes", dir.Path("x.gr"), {{"a", 1}, {std::string(256, 'n'), 1}}, 0},
        {"entry over 0xFFFFFFFF bytes", dir.Path("x.gr"), {{"a", 1}, {"b", 0x100000000}}, 0},
        {"too many entries", dir.Path("x.gr"),
         std::vector<GREntryPlan>(kMaxPackageEntries + 1, GREntryPlan{"a", 0}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGRPlacedFile placed;
        EXPECT_FALSE(placed.Create(c.container, 0, c.version, c.plan));
        EXPECT_FALSE(fs::exists(c.container));
    }
    {
        CGRPlacedFile dropped;
        ASSERT_TRUE(dropped.Create(dir.Path("d.gr"), 0, 0, {{"a", 3}}));
        EXPECT_EQ(dropped.WriteHead(0), QV_OK);
        EXPECT_TRUE(fs::exists(dir.Path("d.gr")));
    }
    EXPECT_FALSE(fs::exists(dir.Path("d.gr"))) << "destroyed without being kept";
}

// The writer asks before each 64 KiB piece whether to go on; a stop ends the entry there and
// removes the container, also one that already holds whole entries.
TEST(GRContainer, StopBetweenPiecesEndsTheEntryAndRemovesTheContainer) {
    TempDir dir("gr_stop");
    WriteFile(dir.Path("first.txt"), "abc");
    WriteFile(dir.Path("big.bin"), std::string(3 * 65536 + 1, 'b'));
    struct Case {
        const char* what;
        int allowed;  // pieces written before the stop
        int asked;    // times the writer asks for the big file
        QvResult expected;
    } cases[] = {
        {"stop before the first piece", 0, 1, QV_ERROR_NOT_AVAILABLE},
        {"stop after two pieces", 2, 3, QV_ERROR_NOT_AVAILABLE},
        {"never stopped", 100, 4, QV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string container = dir.Path("stop.gr");
        CGRFile writer;
        ASSERT_EQ(writer.Init(container, 0, 0), QV_OK);
        int asked = 0;
        writer.SetKeepGoing([&] { return asked++ < c.allowed + 1; });
        ASSERT_EQ(writer.AddFile(dir.Path("first.txt")), QV_OK);  // one piece
        asked = 0;
        writer.SetKeepGoing([&] { return asked++ < c.allowed; });
        EXPECT_EQ(writer.AddFile(dir.Path("big.bin")), c.expected);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(fs::exists(container), c.expected == QV_OK);
        fs::remove(container);
    }
}

TEST(GRContainer, AddFolderRefusesEmptyFoldersAndSubFolders) {
    TempDir dir("gr_folder");
    fs::create_directories(dir.Path("empty"));
    CGRFile empty;
    EXPECT_EQ(empty.AddFolder(dir.Path("e.gr"), dir.Path("empty"), 0, 1), QV_ERROR_NOT_FOUND);
    EXPECT_FALSE(fs::exists(dir.Path("e.gr")));

    fs::create_directories(dir.Path("rec/zsub"));
    WriteFile(dir.Path("rec/a.xml"), "<a/>");
    CGRFile nested;
    EXPECT_EQ(nested.AddFolder(dir.Path("n.gr"), dir.Path("rec"), 0, 1), QV_ERROR_NOT_IMPLEMENTED);
    EXPECT_FALSE(fs::exists(dir.Path("n.gr")));
}

// Builds a container by hand so that the reader meets names our writer never produces.
std::string HandMadeContainer(const std::string& name, const std::string& data) {
    std::string blob("gr\x01\x00", 4);
    blob.push_back(static_cast<char>(name.size()));
    blob += name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        blob.push_back(static_cast<char>(data.size() >> shift));
    }
    const std::string key = grcontainer::DeriveKey(blob);
    std::string cipher(data.size(), '\0');
    size_t length = 0;
    EncryptBuffer(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                  reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                  reinterpret_cast<uint8_t*>(cipher.data()), &length, 1);
    return blob + cipher;
}

TEST(GRContainer, ReaderRefusesNamesThatLeaveTheFolder) {
    const std::string names[] = {"..", ".", "../up.txt", "a/b", "a\\b", "c:x", std::string("x\0y", 3)};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir("gr_hostile");
        fs::create_directories(dir.Path("out"));
        WriteFile(dir.Path("p.gr"), HandMadeContainer(name, "evil"));
        CGRFileReader reader;
        EXPECT_EQ(reader.Parse2Path(dir.Path("p.gr"), dir.Path("out")), QV_ERROR_FAILURE);
        EXPECT_TRUE(grtest::Listing(dir.Path("out")).empty());
        EXPECT_EQ(grtest::Listing(dir.Path()), (std::vector<std::string>{"out", "p.gr"}));
    }
    // The same builder with a plain name is read back: the table fails on the name alone.
    TempDir dir("gr_plain");
    WriteFile(dir.Path("p.gr"), HandMadeContainer("fine.txt", "good"));
    CGRFileReader reader;
    ASSERT_EQ(reader.Parse2Path(dir.Path("p.gr"), dir.Path()), QV_OK);
    EXPECT_EQ(ReadFile(dir.Path("fine.txt")), "good");
}

TEST(GRContainer, DamagedContainers) {
    TempDir dir("gr_damaged");
    const std::string whole = *ReadFile(grtest::Fixture("v0.gr"));

    // Not a container: the header test and the reader agree, and the caller may try the zip.
    WriteFile(dir.Path("zip.gr"), *ReadFile(grtest::Fixture("good.zip")));
    CGRFileReader notGr;
    EXPECT_EQ(IsGRFile(dir.Path("zip.gr"), nullptr, nullptr), 0);
    EXPECT_EQ(notGr.Open(dir.Path("zip.gr")), QV_ERROR_FAILURE);

    // Data cut short inside the second entry: that entry fails and leaves no file; the first
    // stays written.
    WriteFile(dir.Path("cut.gr"), whole.substr(0, whole.size() - 500));
    fs::create_directories(dir.Path("out"));
    CGRFileReader cut;
    EXPECT_EQ(cut.Parse2Path(dir.Path("cut.gr"), dir.Path("out")), QV_ERROR_FAILURE);
    EXPECT_EQ(grtest::Listing(dir.Path("out")), (std::vector<std::string>{"empty.dat"}));

    // A last entry header cut short is dropped; the entries before it stay listed.
    const size_t lastHead = whole.find("record.xml") - 1;
    WriteFile(dir.Path("head.gr"), whole.substr(0, lastHead + 5));
    CGRFileReader head;
    ASSERT_EQ(head.Open(dir.Path("head.gr")), QV_OK);
    EXPECT_EQ(head.Entries().size(), 2u);

    CGRFileReader missing;
    EXPECT_EQ(missing.Open(dir.Path("none.gr")), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(missing.SaveFile2Path(nullptr, dir.Path()), QV_ERROR_INVALID_ARG);
}

TEST(GRContainer, EntryCountIsBounded) {
    // Empty entries cost nothing to store: only their count stops a container of millions.
    CGRFileReader atBound;
    ASSERT_EQ(atBound.Open(grtest::Fixture("entries_max.gr")), QV_OK);
    EXPECT_EQ(atBound.Entries().size(), kMaxPackageEntries);

    TempDir dir("gr_crowd");
    CGRFileReader over;
    EXPECT_EQ(over.Parse2Path(grtest::Fixture("entries_over.gr"), dir.Path()), QV_ERROR_FAILURE);
    EXPECT_TRUE(over.Entries().empty());
    EXPECT_TRUE(grtest::Listing(dir.Path()).empty());
}

TEST(GRContainer, SaveDoesNotFollowSymbolicLinks) {
    TempDir dir("gr_link");
    fs::create_directories(dir.Path("out"));
    WriteFile(dir.Path("outside.txt"), "keep");
    fs::create_symlink(dir.Path("outside.txt"), dir.Path("out/record.xml"));
    CGRFileReader reader;
    EXPECT_EQ(reader.Parse2Path(grtest::Fixture("v0.gr"), dir.Path("out")), QV_ERROR_FAILURE);
    EXPECT_EQ(ReadFile(dir.Path("outside.txt")), "keep");
}

TEST(GRContainer, IsGRFileHeaderRules) {
    TempDir dir("gr_header");
    struct Case {
        std::string bytes;
        const char* extension;
        int expected;
    } cases[] = {
        {std::string("gr\x01\x00", 4), "gr", 1},
        {std::string("gr\x01\x01\x00\x00\x00\x05", 8), "gr", 1},
        {std::string("gr\x01\x01\x00\x00", 6), "gr", 0},  // version 1 without its tag
        {std::string("gr\x01\x02", 4), "gr", 0},          // unknown version
        {std::string("gr\x01\x00", 4), "GR", 0},          // letters compared as given
        {std::string("sgr\x00", 4), "sgr", 1},
        {std::string("gr\x00\x00", 4), "gr", 0},
        {std::string("gr\x01", 3), "gr", 0},
        {std::string("gr\x01\x00", 4), "grxx", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension + std::string(" ") + std::to_string(c.bytes.size()));
        WriteFile(dir.Path("p.bin"), c.bytes);
        uint32_t tag = 99;
        EXPECT_EQ(IsGRFile(dir.Path("p.bin"), c.extension, &tag), c.expected);
        EXPECT_EQ(IsGRFile(dir.Path("p.bin"), c.extension, nullptr), c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(tag, c.bytes.size() == 8 ? 5u : 0u);
        }
    }
    EXPECT_EQ(IsGRFile(dir.Path("nodot"), nullptr, nullptr), 0);
    EXPECT_EQ(IsGRFile("", "gr", nullptr), 0);
}

TEST(GRCipher, BlockModeRoundTripAndRefusals) {
    const uint8_t key[16] = {1, 2, 3};
    const std::string text = "twenty-eight bytes of text..";
    uint8_t sealed[64];
    size_t sealedLength = 0;
    ASSERT_EQ(EncryptBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key, 16,
                            sealed, &sealedLength, 0),
              QV_OK);
    EXPECT_EQ(sealedLength, 32u);
    uint8_t opened[64];
    size_t openedLength = 0;
    ASSERT_EQ(DecryptBuffer(sealed, sealedLength, key, 16, opened, &openedLength, 0), QV_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), openedLength), text);
    EXPECT_EQ(DecryptBuffer(sealed, 15, key, 16, opened, &openedLength, 0), QV_ERROR_FAILURE);
    EXPECT_EQ(DecryptBuffer(sealed, 20, key, 16, opened, &openedLength, 0), QV_ERROR_FAILURE);
    const uint8_t other[16] = {9};
    EXPECT_EQ(DecryptBuffer(sealed, sealedLength, other, 16, opened, &openedLength, 0),
              QV_ERROR_FAILURE);  // a wrong key reads a length past the data
    EXPECT_EQ(EncryptBuffer(sealed, 4, key, 15, opened, &openedLength, 1), QV_ERROR_INVALID_ARG);
}

TEST(GRCipher, FirstEntryNameKeysTheContainer) {
    std::string a("gr\x01\x00\x05", 5);
    std::string b = a;
    a += "a.xml";
    b += "b.xml";
    EXPECT_NE(grcontainer::DeriveKey(a), grcontainer::DeriveKey(b));
    EXPECT_EQ(grcontainer::DeriveKey(a).size(), 16u);
}

}  // namespace
