// Tags a caller keeps while the reader reads on. The reader reads the next tag into the one it
// handed out last once its caller let go of it, and small payloads are slices of read blocks
// the tags share: a kept tag must still hold its own header and bytes when the walk is over,
// through the single-file reader and the multi-part reader alike, whatever the callers did to
// the payloads of the tags they let go.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "flash/flvreader.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"

namespace {

using flv_test::TagRecord;

// Payload sizes around the copy's pieces (4, 8, 16 bytes), the 512-byte line between slices of
// the shared block and blocks of a tag's own, and a tag longer than a read block.
constexpr uint32_t kSizes[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 200, 511, 512, 513, 5000};

// 6000 tags, byte k of tag i being i * 7 + k * 13, of the three types, with time stamps whose
// extension byte is in use: about 190 KB, so that tags cross the buffered window's edge.
std::vector<TagRecord> ManyTags() {
    std::vector<TagRecord> tags;
    for (uint32_t i = 0; i < 6000; ++i) {
        std::string payload(kSizes[i % std::size(kSizes)] + i % 2, '\0');
        for (size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<char>(i * 7 + k * 13);
        }
        const uint32_t types[] = {8, 9, 18};
        tags.push_back({types[i % 3], 0xFFF000 + i * 5, payload, -1});
    }
    return tags;
}

// What a caller does with the payload of a tag before it lets the tag go.
void UsePayload(CQVFlvTag* tag, size_t i, std::vector<CDataPackage*>& duplicates) {
    CDataPackage* data = tag->GetData();
    switch (i % 5) {
        case 0: {
            char first[3];
            data->Read(first, sizeof first);  // read from
            break;
        }
        case 1:
            data->AdvancePackageReadPtr(data->GetPackageLength() / 2);
            data->SavePackageReadPtr();  // a saved place other than the begin
            break;
        case 2:
            if (CDataPackage* tail = data->Disjoint(2)) {  // the chain cut
                tail->DestroyPackage();
            }
            break;
        case 3:
            duplicates.push_back(data->DuplicatePackage());  // shares the block past the tag
            break;
        default:
            break;
    }
}

struct Walk {
    const char* name;
    // The reader, opened and past its header, and the time its tags are moved by.
    std::function<std::unique_ptr<IFlvReader>(const std::string& folder)> open;
};

void PrintTo(const Walk& walk, std::ostream* out) {
    *out << walk.name;
}

class FlvReaderKeepScanTest : public player_test::PlayerFolderTest {};

class FlvReaderKeepTest : public player_test::PlayerFolderTest,
                          public ::testing::WithParamInterface<Walk> {};

// Every tenth tag is kept to the end; the others are let go after the caller used their
// payload, so that the reader reads the next tag into them. At the end every kept tag and
// every payload duplicate equals what a fresh reader reads from the same files.
TEST_P(FlvReaderKeepTest, KeptTagsStayAsReadWhileTheReaderReadsOn) {
    const std::vector<TagRecord> tags = ManyTags();
    const std::string folder = (m_home / "rec").string() + "/";
    std::filesystem::create_directories(folder);
    // The single-file walk reads "all.flv"; the multi-part one "a.flv" then "b.flv".
    flv_test::WriteFile(folder + "all.flv", tags);
    const std::vector<TagRecord> head(tags.begin(), tags.begin() + 2500);
    const std::vector<TagRecord> tail(tags.begin() + 2500, tags.end());
    flv_test::WriteFile(folder + "a.flv", head);
    flv_test::WriteFile(folder + "b.flv", tail);

    std::vector<TagRecord> expected;
    {
        const std::unique_ptr<IFlvReader> fresh = GetParam().open(folder);
        QvResult last = QV_OK;
        expected = flv_test::ReadAll(*fresh, &last);
        EXPECT_EQ(last, QV_ERROR_WRONG_STATUS);
    }
    ASSERT_EQ(expected.size(), tags.size());

    std::vector<CQVFlvTag*> kept;
    std::vector<CDataPackage*> duplicates;
    std::vector<size_t> duplicated;  // the tag each duplicate was made from
    {
        const std::unique_ptr<IFlvReader> reader = GetParam().open(folder);
        for (size_t i = 0; i < tags.size(); ++i) {
            CQVFlvTag* tag = nullptr;
            ASSERT_EQ(reader->GetNextTag(&tag), QV_OK) << i;
            ASSERT_EQ(tag->GetDataSize(), expected[i].payload.size()) << i;
            if (i % 10 == 0) {
                kept.push_back(tag);
                continue;
            }
            const size_t before = duplicates.size();
            UsePayload(tag, i, duplicates);
            if (duplicates.size() > before) {
                duplicated.push_back(i);
            }
            tag->ReleaseReference();
        }
        CQVFlvTag* none = nullptr;
        EXPECT_EQ(reader->GetNextTag(&none), QV_ERROR_WRONG_STATUS);
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        const TagRecord& want = expected[k * 10];
        EXPECT_EQ(flv_test::Record(kept[k], -1), want) << k * 10;
        EXPECT_EQ(kept[k]->GetDataSize(), want.payload.size()) << k * 10;
        EXPECT_EQ(kept[k]->GetStreamId(), 0u);
        EXPECT_EQ(kept[k]->ReleaseReference(), 0);
    }
    ASSERT_EQ(duplicates.size(), duplicated.size());
    for (size_t d = 0; d < duplicates.size(); ++d) {
        EXPECT_EQ(duplicates[d]->FlattenPackage().str(), expected[duplicated[d]].payload)
            << duplicated[d];
        duplicates[d]->DestroyPackage();
    }
    // What the fresh reader read is what was written (the multi-part walk moves the second
    // part's time stamps by its start).
    for (size_t i = 0; i < tags.size(); ++i) {
        TagRecord want = tags[i];
        if (std::string(GetParam().name) == "Parts" && i >= head.size()) {
            want.timeStamp += 0x1000000;
        }
        ASSERT_EQ(expected[i], want) << i;
    }
}

// A scan that lets go of each tag before the next one makes no allocation as it goes, across
// the buffered window's edges too: every small payload, those read across an edge included,
// lies in the one read block, filled again and again, and reads back as written.
TEST_F(FlvReaderKeepScanTest, AScanReleasingEachTagKeepsEveryPayloadInOneBlockAcrossWindows) {
    std::vector<TagRecord> written;
    for (uint32_t i = 0; i < 12000; ++i) {
        std::string payload(17 + i % 20, '\0');
        for (size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<char>(i * 3 + k * 5);
        }
        written.push_back({8u, i, payload, -1});
    }
    const std::string path = (m_home / "scan.flv").string();
    flv_test::WriteFile(path, written);
    ASSERT_GT(std::filesystem::file_size(path), 4u * 65536);  // tags across several edges
    CFlvReader reader;
    CFlvHeader header;
    ASSERT_EQ(reader.Open(path), QV_OK);
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    const CBlobData* first = nullptr;
    size_t elsewhere = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK) << i;
        EXPECT_EQ(flv_test::Record(tag, -1), written[i]) << i;
        const CBlobData* block = tag->GetData()->GetBlobData();
        first = first != nullptr ? first : block;
        elsewhere += block != first ? 1 : 0;
        tag->ReleaseReference();
    }
    EXPECT_EQ(elsewhere, 0u) << "tags whose payload lies in another block than the first";
    EXPECT_EQ(reader.ReadBlocksMadeForTesting(), 1u);
}

std::unique_ptr<IFlvReader> OpenOneFile(const std::string& folder) {
    auto reader = std::make_unique<CFlvReader>();
    CFlvHeader header;
    EXPECT_EQ(reader->Open(folder + "all.flv"), QV_OK);
    EXPECT_EQ(reader->ReadHeader(header), QV_OK);
    return reader;
}

std::unique_ptr<IFlvReader> OpenParts(const std::string& folder) {
    auto reader = std::make_unique<CFlvMultiReader>();
    CFlvHeader header;
    EXPECT_EQ(reader->Open(folder), QV_OK);
    EXPECT_EQ(reader->AddFlv("a.flv", 0), QV_OK);
    EXPECT_EQ(reader->AddFlv("b.flv", 0x1000000), QV_OK);
    EXPECT_EQ(reader->ReadHeader(header), QV_OK);
    return reader;
}

INSTANTIATE_TEST_SUITE_P(Readers, FlvReaderKeepTest,
                         ::testing::Values(Walk{"OneFile", &OpenOneFile},
                                           Walk{"Parts", &OpenParts}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
