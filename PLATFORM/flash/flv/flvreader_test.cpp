// FLV readers over real files: forward and backward walks agree, part files read
// and sought as one stream with a part that arrives late, and hostile files end
// in 10001 without crashing, allocating beyond one tag, or looping. Tags are taken through
// GetNextTag's out parameter and released by hand on purpose: these tests pin the moment each
// reference goes, on which the reader's tag cache and its shared read blocks depend.
#include "flash/flvreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using flv_test::TagBytes;
using flv_test::TagRecord;
using player_test::Bytes;
using player_test::PlayerFolderTest;

const std::string kFileHeader = Bytes({'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0});

// Every tag through ScanTag, with the result that ended the walk in `*last`.
std::vector<TagRecord> ScanAll(CFlvReader& reader, QvResult* last) {
    std::vector<TagRecord> tags;
    FlvTagView view;
    for (;;) {
        const int64_t position = reader.Tell();
        *last = reader.ScanTag(view);
        if (*last != QV_OK) {
            return tags;
        }
        EXPECT_EQ(reader.Tell(), position + 15 + view.dataSize);
        tags.push_back(
            {view.type, view.timeStamp, std::string(view.payload, view.dataSize), position});
    }
}

class FlvReaderTest : public PlayerFolderTest {
protected:
    std::string Path(const std::string& name) const { return (m_home / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) {
        oxla_testing::WriteFile(m_home / name, bytes);
        return Path(name);
    }
    // 1300 tags of 17-36 bytes, byte k of tag i being i * a + k * b (about 34 KB of payloads:
    // three fills of a read block), in a file that fits the buffered file's first 64 KiB
    // window, so that no tag crosses its edge into a block of its own; opened past its header.
    void OpenSmallTags(const std::string& name, int a, int b, CFlvReader& reader,
                       std::vector<TagRecord>& written) {
        for (uint32_t i = 0; i < 1300; ++i) {
            std::string payload(17 + i % 20, '\0');
            for (size_t k = 0; k < payload.size(); ++k)
                payload[k] = static_cast<char>(i * a + k * b);
            written.push_back({8u, i, payload, -1});
        }
        const std::string path = Path(name);
        flv_test::WriteFile(path, written);
        ASSERT_LT(std::filesystem::file_size(path), 65536u);
        ASSERT_EQ(reader.Open(path), QV_OK);
        CFlvHeader header;
        ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    }
};

TEST_F(FlvReaderTest, ForwardAndBackwardWalksAgree) {
    CFlvReader reader;
    ASSERT_EQ(reader.Open(flv_test::SampleFile()), QV_OK);
    EXPECT_EQ(reader.Open(flv_test::SampleFile()), QV_ERROR_WRONG_STATUS);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    EXPECT_EQ(std::string(header.signature, 3), "FLV");
    EXPECT_EQ(header.flags, 5);
    EXPECT_EQ(reader.Tell(), 13);

    QvResult last = QV_OK;
    const std::vector<TagRecord> forward = flv_test::ReadAll(reader, &last);
    EXPECT_EQ(last, QV_ERROR_WRONG_STATUS);
    EXPECT_NE(reader.IsEOF(), 0);
    ASSERT_EQ(forward.size(), 199u);
    EXPECT_EQ(forward[0].type, 18u);
    EXPECT_EQ(std::count_if(forward.begin(), forward.end(),
                            [](const TagRecord& tag) { return tag.type == 9; }),
              42);
    const int64_t end = reader.Tell();
    EXPECT_EQ(end, static_cast<int64_t>(std::filesystem::file_size(flv_test::SampleFile())));

    // Backwards from the end, seeking to each returned start, down to the
    // first tag right after the file header.
    std::vector<TagRecord> backward;
    ASSERT_EQ(reader.Seek(0, 2), QV_OK);
    int64_t position = end;
    while (position > 13) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetRTag(&tag, &position), QV_OK) << "at " << position;
        backward.push_back(flv_test::Record(tag, position));
        tag->ReleaseReference();
        ASSERT_EQ(reader.Seek(position, 0), QV_OK);
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); ++i) {
        EXPECT_EQ(backward[i], forward[i]) << i;
        EXPECT_EQ(backward[i].position, forward[i].position) << i;
    }

    // Right after the file header there is nothing before: previous-tag size
    // 0 leads to offset 9, where no tag starts.
    ASSERT_EQ(reader.Seek(13, 0), QV_OK);
    CQVFlvTag* tag = nullptr;
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_FAILURE);
    EXPECT_EQ(position, 9);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CFlvReader::GetNextTag, decode error, rv=10001"), 1u);
}

TEST_F(FlvReaderTest, GetRTagAfterOneTagLeavesThePositionAfterIt) {
    const std::string path =
        Write("two.flv", kFileHeader + TagBytes(8, "aa", 1) + TagBytes(9, "bbb", 2));
    CFlvReader reader;
    ASSERT_EQ(reader.Open(path), QV_OK);
    ASSERT_EQ(reader.Seek(0, 2), QV_OK);
    CQVFlvTag* tag = nullptr;
    int64_t position = -1;
    ASSERT_EQ(reader.GetRTag(&tag, &position), QV_OK);
    EXPECT_EQ(position, 13 + 17);
    EXPECT_EQ(tag->GetData()->FlattenPackage().str(), "bbb");
    EXPECT_EQ(reader.Tell(), 13 + 17 + 18);
    tag->ReleaseReference();
}

TEST_F(FlvReaderTest, HeaderOnlyFileHasNoTags) {
    CFlvReader reader;
    ASSERT_EQ(reader.Open(Write("empty.flv", kFileHeader)), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    CQVFlvTag* tag = nullptr;
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_WRONG_STATUS);
    EXPECT_NE(reader.IsEOF(), 0);
}

TEST_F(FlvReaderTest, ReaderWithoutFile) {
    CFlvReader reader;
    EXPECT_EQ(reader.Open(Path("none.flv")), QV_ERROR_FILE_OPEN);
    CFlvHeader header;
    CQVFlvTag* tag = nullptr;
    int64_t position = 0;
    EXPECT_EQ(reader.ReadHeader(header), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_WRONG_STATUS);
    FlvTagView view;
    EXPECT_EQ(reader.ScanTag(view), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.Seek(0, 0), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.Tell(), -1);
    EXPECT_NE(reader.IsEOF(), 0);
    EXPECT_EQ(reader.Close(), QV_OK);
}

TEST_F(FlvReaderTest, HostileFilesEndInFailureAfterTheGoodTags) {
    const std::string good = TagBytes(8, "abc", 10);
    struct Case {
        const char* what;
        std::string bytes;
        const char* logged;  // a part of the line that explains the failure
    };
    const Case cases[] = {
        {"truncated payload", good + TagBytes(9, "0123456789").substr(0, 15),
         "CFlvReader::GetNextTag, nRead=4, dwLen=14, ptr=0x"},
        {"truncated header", good + TagBytes(9, "x").substr(0, 6),
         "CFlvReader::GetNextTag, nRead=6, dwLen=11, ptr=0x"},
        {"huge data size", good + Bytes({9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}) + "tiny",
         "dwLen=16777219"},
        {"bad tag type", good + TagBytes(7, "x"), "CFlvReader::GetNextTag, decode error, rv=10001"},
        {"previous size off by one", good + TagBytes(8, "x", 0, 13),
         "CFlvReader::GetNextTag, can't read, file pos="},
    };
    // GetNextTag and ScanTag (the scan without tags) fail alike, and stop at the same place.
    std::vector<int64_t> stopped[2];
    for (const bool scan : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (scan ? ", ScanTag" : ", GetNextTag"));
            CFlvReader reader;
            ASSERT_EQ(reader.Open(Write("bad.flv", kFileHeader + c.bytes)), QV_OK);
            CFlvHeader header;
            ASSERT_EQ(reader.ReadHeader(header), QV_OK);
            QvResult last = QV_OK;
            const size_t before = Seen(QV_LOG_INFO, c.logged) + Seen(QV_LOG_WARN, c.logged);
            const std::vector<TagRecord> tags =
                scan ? ScanAll(reader, &last) : flv_test::ReadAll(reader, &last);
            ASSERT_EQ(tags.size(), 1u);
            EXPECT_EQ(tags[0].payload, "abc");
            EXPECT_EQ(tags[0].timeStamp, 10u);
            EXPECT_EQ(last, QV_ERROR_FAILURE);
            EXPECT_GE(Seen(QV_LOG_INFO, c.logged) + Seen(QV_LOG_WARN, c.logged), before + 1);
            stopped[scan].push_back(reader.Tell());
        }
    }
    EXPECT_EQ(stopped[1], stopped[0]);
}

TEST_F(FlvReaderTest, FileShorterThanItsHeaderIsBad) {
    CFlvReader reader;
    ASSERT_EQ(reader.Open(Write("short.flv", "FLV\x01")), QV_OK);
    CFlvHeader header;
    EXPECT_EQ(reader.ReadHeader(header), QV_ERROR_FAILURE);
}

TEST_F(FlvReaderTest, BackwardWalkOverGarbageStops) {
    // Previous-tag sizes that point before the file, at themselves, or at bytes
    // that are no tag: each step fails or moves back at least four bytes.
    const std::string path =
        Write("garbage.flv", kFileHeader + Bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
                                 Bytes({0, 0, 0, 0}) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    CFlvReader reader;
    ASSERT_EQ(reader.Open(path), QV_OK);
    ASSERT_EQ(reader.Seek(0, 2), QV_OK);
    CQVFlvTag* tag = nullptr;
    int64_t position = -1;
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_FAILURE);  // before the file's start
    ASSERT_EQ(reader.Seek(28, 0), QV_OK);
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_FAILURE);  // size 0: offset 24 is no tag
    EXPECT_EQ(position, 24);
    ASSERT_EQ(reader.Seek(2, 0), QV_OK);
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CFlvReader::GetRTag, SEEK wrong, rv=10001"), 1u);
}

// Tags are decoded from the buffered file's window when they lie inside it and read across
// its edge otherwise: tags of every length from 0 to 700 bytes put headers, payloads and
// trailers across the 64 KiB edge many times over, and each must read back as written.
TEST_F(FlvReaderTest, TagsAcrossTheBufferEdgeReadBackAsWritten) {
    std::vector<TagRecord> tags;
    for (uint32_t i = 0; i < 2000; ++i) {
        std::string payload(i * 37 % 701, '\0');
        for (size_t k = 0; k < payload.size(); ++k)
            payload[k] = static_cast<char>(i * 131 + k);
        tags.push_back({i % 2 == 0 ? 8u : 9u, i * 20, payload, -1});
    }
    const std::string path = Path("edges.flv");
    flv_test::WriteFile(path, tags);
    ASSERT_GT(std::filesystem::file_size(path), 8u * 65536u);
    const std::vector<TagRecord> read = flv_test::ReadFile(path);
    ASSERT_EQ(read.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i)
        ASSERT_EQ(read[i], tags[i]) << "tag " << i;
    // The scan without tags sees the same tags at the same places, the last one ending the
    // file (10015).
    CFlvReader reader;
    ASSERT_EQ(reader.Open(path), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    QvResult last = QV_OK;
    const std::vector<TagRecord> scanned = ScanAll(reader, &last);
    EXPECT_EQ(last, QV_ERROR_WRONG_STATUS);
    ASSERT_EQ(scanned.size(), tags.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        ASSERT_EQ(scanned[i], tags[i]) << "tag " << i;
        ASSERT_EQ(scanned[i].position, read[i].position) << "tag " << i;
    }
}

// The reader reads into the tag it handed out last once its caller let it go; a tag the
// caller keeps, past further reads and the reader's end, keeps its own bytes and fields.
TEST_F(FlvReaderTest, KeptTagsOutliveLaterReadsAndTheReader) {
    std::string file = kFileHeader;
    for (int i = 0; i < 6; ++i) {
        file +=
            TagBytes(i % 2 == 0 ? 8 : 9, std::string(i == 3 ? 900 : 20, static_cast<char>('a' + i)),
                     static_cast<uint32_t>(i) * 1000 + 0x1000000);
    }
    CQVFlvTag* kept[2] = {};
    {
        CFlvReader reader;
        ASSERT_EQ(reader.Open(Write("kept.flv", file)), QV_OK);
        CFlvHeader header;
        ASSERT_EQ(reader.ReadHeader(header), QV_OK);
        CQVFlvTag* tag = nullptr;
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
            EXPECT_EQ(tag->GetTimeStamp(), static_cast<uint32_t>(i) * 1000 + 0x1000000);
            EXPECT_EQ(tag->GetData()->FlattenPackage().str(),
                      std::string(i == 3 ? 900 : 20, static_cast<char>('a' + i)));
            if (i == 1 || i == 3) {
                kept[i / 2] = tag;  // the last one read is the reader's tag to fill next
            } else {
                tag->ReleaseReference();
            }
        }
    }
    EXPECT_EQ(kept[0]->GetTagType(), 9u);
    EXPECT_EQ(kept[0]->GetTimeStamp(), 1000u + 0x1000000);
    EXPECT_EQ(kept[0]->GetData()->FlattenPackage().str(), std::string(20, 'b'));
    EXPECT_EQ(kept[1]->GetData()->FlattenPackage().str(), std::string(900, 'd'));
    EXPECT_EQ(kept[0]->ReleaseReference(), 0);
    EXPECT_EQ(kept[1]->ReleaseReference(), 0);
}

TEST_F(FlvReaderTest, FileEndingRightAfterAFullBufferEndsCleanly) {
    // The buffered file sees the end only when a read meets it: a file whose
    // last tag ends at a 64 KiB boundary must still end with 10015, not 10001.
    const std::string payload(65536 - 13 - 15, 'v');
    CFlvReader reader;
    ASSERT_EQ(reader.Open(Write("exact.flv", kFileHeader + TagBytes(9, payload))), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    QvResult last = QV_OK;
    EXPECT_EQ(flv_test::ReadAll(reader, &last).size(), 1u);
    EXPECT_EQ(last, QV_ERROR_WRONG_STATUS);
    ASSERT_EQ(reader.Seek(13, 0), QV_OK);
    EXPECT_EQ(ScanAll(reader, &last).size(), 1u);
    EXPECT_EQ(last, QV_ERROR_WRONG_STATUS);
}

// Released tags are kept with their payload block for the next read. A block
// that a consumer still shares, or left read from, chained or rewound to a
// saved place of its own, must never show the next tag's bytes or lose its own.
TEST_F(FlvReaderTest, ReusedTagsNeverShowAnotherTagsBytes) {
    std::string file = kFileHeader;
    const std::vector<std::string> payloads = {std::string(40, 'a'),
                                               std::string(40, 'b'),
                                               std::string(40, 'c'),
                                               std::string(40, 'd'),
                                               std::string(900, 'e'),
                                               std::string(10, 'f'),
                                               "",
                                               std::string(40, 'g')};
    for (const std::string& payload : payloads) {
        file += TagBytes(8, payload);
    }
    CFlvReader reader;
    ASSERT_EQ(reader.Open(Write("reuse.flv", file)), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);

    // What each consumer does with the payload before it releases the tag.
    using Use = void (*)(CQVFlvTag*, std::vector<CDataPackage*> & kept);
    const Use uses[] = {
        [](CQVFlvTag* tag, std::vector<CDataPackage*>& kept) {
            kept.push_back(tag->GetData()->DuplicatePackage());  // shares the block
        },
        [](CQVFlvTag* tag, std::vector<CDataPackage*>&) {
            char first[8];
            tag->GetData()->Read(first, sizeof first);  // read from
        },
        [](CQVFlvTag* tag, std::vector<CDataPackage*>&) {
            CDataPackage* data = tag->GetData();
            data->AdvancePackageReadPtr(5);
            data->SavePackageReadPtr();  // a saved place other than the begin
        },
        [](CQVFlvTag* tag, std::vector<CDataPackage*>&) {
            CDataPackage* tail = tag->GetData()->Disjoint(3);  // the chain is cut
            if (tail != nullptr) {
                tail->DestroyPackage();
            }
        },
    };
    std::vector<CDataPackage*> kept;
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
        EXPECT_EQ(tag->GetData()->FlattenPackage().str(), payloads[i]);
        EXPECT_EQ(tag->GetDataSize(), payloads[i].size());
        uses[i % std::size(uses)](tag, kept);
        tag->ReleaseReference();
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->FlattenPackage().str(), payloads[0]);
    EXPECT_EQ(kept[1]->FlattenPackage().str(), payloads[4]);
    for (CDataPackage* package : kept) {
        package->DestroyPackage();
    }
}

// A scan that releases each tag before it reads the next fills one read block again and again:
// the only tag that still points into the full block is the released one the reader takes back
// from its cache for the next tag, and that tag moves off its old bytes. Every small payload of
// the scan lies in the first block, and reads back as written.
TEST_F(FlvReaderTest, AScanReleasingEachTagFillsOneReadBlockAgain) {
    std::vector<TagRecord> written;
    CFlvReader reader;
    ASSERT_NO_FATAL_FAILURE(OpenSmallTags("scan.flv", 5, 11, reader, written));
    const CBlobData* first = nullptr;
    size_t elsewhere = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK) << i;
        EXPECT_EQ(tag->GetData()->FlattenPackage().str(), written[i].payload) << i;
        if (first == nullptr) {
            first = tag->GetData()->GetBlobData();
        } else if (tag->GetData()->GetBlobData() != first) {
            ++elsewhere;
        }
        tag->ReleaseReference();
    }
    EXPECT_EQ(elsewhere, 0u) << "tags whose payload lies in another block than the first";
    EXPECT_EQ(reader.ReadBlocksMadeForTesting(), 1u);
}

// A scan that keeps each tag until it has the next one sends every tag through the thread's tag
// cache. A cached tag lets go of the read block (only the reader and the tag in hand hold it),
// so the reader fills its two blocks in turn instead of making a new one at every fill, and
// the tag in hand keeps its bytes while the next one is read.
TEST_F(FlvReaderTest, AScanKeepingEachTagUntilTheNextTakesTurnsOnTwoReadBlocks) {
    std::vector<TagRecord> written;
    CFlvReader reader;
    ASSERT_NO_FATAL_FAILURE(OpenSmallTags("keep.flv", 3, 7, reader, written));
    CQVFlvTag* previous = nullptr;
    size_t heldByMore = 0;  // tags whose block someone holds besides the reader and the tag
    for (size_t i = 0; i < written.size(); ++i) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK) << i;
        if (previous != nullptr) {
            EXPECT_EQ(previous->GetData()->FlattenPackage().str(), written[i - 1].payload) << i;
            previous->ReleaseReference();
        }
        EXPECT_EQ(tag->GetData()->FlattenPackage().str(), written[i].payload) << i;
        heldByMore += tag->GetData()->GetBlobData()->GetReference() != 2 ? 1 : 0;
        previous = tag;
    }
    previous->ReleaseReference();
    EXPECT_EQ(heldByMore, 0u);
    EXPECT_EQ(reader.ReadBlocksMadeForTesting(), 2u);
}

// Small payloads are slices of read blocks that many tags share. Tags kept while the reader
// fills block after block, some released early and some late, some duplicated, must keep their
// own bytes: a block is filled again only once no tag holds a slice of it. Sizes cross the
// 512-byte line between slices and blocks of a tag's own.
TEST_F(FlvReaderTest, HeldSmallPayloadsKeepTheirBytesAcrossSharedBlocks) {
    std::vector<TagRecord> written;
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t sizes[] = {0, 1, 31, 200, 511, 512, 513, 900};
        std::string payload(sizes[i % std::size(sizes)] + i % 3, '\0');
        for (size_t k = 0; k < payload.size(); ++k)
            payload[k] = static_cast<char>(i * 7 + k * 13);
        written.push_back({8u, i, payload, -1});
    }
    const std::string path = Path("held.flv");
    flv_test::WriteFile(path, written);
    CFlvReader reader;
    ASSERT_EQ(reader.Open(path), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);

    std::vector<std::pair<size_t, CQVFlvTag*>> held;
    std::vector<std::pair<size_t, CDataPackage*>> copies;
    for (size_t i = 0; i < written.size(); ++i) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK) << i;
        if (i % 5 == 0) {
            copies.emplace_back(i, tag->GetData()->DuplicatePackage());
        }
        if (i % 3 == 0) {
            held.emplace_back(i, tag);
        } else {
            tag->ReleaseReference();
        }
        if (i % 700 == 699) {
            // Half of what is held goes, so that some blocks come free and are filled again.
            for (size_t k = 0; k < held.size(); k += 2) {
                held[k].second->ReleaseReference();
                held[k].second = nullptr;
            }
            std::erase_if(held, [](const auto& entry) { return entry.second == nullptr; });
        }
    }
    CQVFlvTag* none = nullptr;
    EXPECT_EQ(reader.GetNextTag(&none), QV_ERROR_WRONG_STATUS);
    reader.Close();
    ASSERT_FALSE(held.empty());
    for (auto& [index, tag] : held) {
        EXPECT_EQ(tag->GetData()->FlattenPackage().str(), written[index].payload) << index;
        EXPECT_EQ(tag->GetTimeStamp(), index);
        tag->ReleaseReference();
    }
    for (auto& [index, copy] : copies) {
        EXPECT_EQ(copy->FlattenPackage().str(), written[index].payload) << index;
        copy->DestroyPackage();
    }
}

// A slice has no room behind it: writing into a payload never reaches the next tag's bytes.
TEST_F(FlvReaderTest, WritingIntoASlicedPayloadLeavesTheNextTagAlone) {
    CFlvReader reader;
    ASSERT_EQ(
        reader.Open(Write("write.flv", kFileHeader + TagBytes(8, "first") + TagBytes(8, "second"))),
        QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    CQVFlvTag* first = nullptr;
    CQVFlvTag* second = nullptr;
    ASSERT_EQ(reader.GetNextTag(&first), QV_OK);
    EXPECT_EQ(first->GetData()->GetPackageSpace(), 0u);
    EXPECT_NE(first->GetData()->Write("XXXX", 4), QV_OK);
    ASSERT_EQ(reader.GetNextTag(&second), QV_OK);
    EXPECT_EQ(first->GetData()->FlattenPackage().str(), "first");
    EXPECT_EQ(second->GetData()->FlattenPackage().str(), "second");
    first->ReleaseReference();
    second->ReleaseReference();
}

// A tag read on one thread and released on another goes to that thread's
// cache, which frees it when the thread ends (the leak checker sees the rest).
TEST_F(FlvReaderTest, TagsReleasedOnAnotherThreadAreFreedWithIt) {
    std::string file = kFileHeader;
    for (int i = 0; i < 40; ++i) {
        file += TagBytes(9, std::string(64, static_cast<char>('a' + i % 26)));
    }
    CFlvReader reader;
    ASSERT_EQ(reader.Open(Write("threads.flv", file)), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    std::vector<CQVFlvTag*> tags;
    CQVFlvTag* tag = nullptr;
    while (reader.GetNextTag(&tag) == QV_OK) {
        tags.push_back(tag);
    }
    ASSERT_EQ(tags.size(), 40u);
    std::thread releaser([&tags] {
        for (CQVFlvTag* released : tags) {
            released->ReleaseReference();
        }
    });
    releaser.join();
}

// Three parts written from the sample's tags; the middle one arrives late.
class FlvMultiReaderTest : public FlvReaderTest {
protected:
    void SetUp() override {
        FlvReaderTest::SetUp();
        m_all = flv_test::ReadFile(flv_test::SampleFile());
        ASSERT_EQ(m_all.size(), 199u);
        const size_t cut[] = {0, 66, 132, m_all.size()};
        for (int i = 0; i < 3; ++i) {
            m_parts[i].assign(m_all.begin() + cut[i], m_all.begin() + cut[i + 1]);
            flv_test::WriteFile(Path("stage" + std::to_string(i) + ".flv"), m_parts[i]);
            m_length[i] = static_cast<int64_t>(
                std::filesystem::file_size(Path("stage" + std::to_string(i) + ".flv")));
        }
        std::filesystem::create_directories(m_home / "rec");
        Arrive(0);
        Arrive(2);
    }

    void Arrive(int part) {
        std::filesystem::rename(Path("stage" + std::to_string(part) + ".flv"),
                                Path("rec/part" + std::to_string(part) + ".flv"));
    }

    // The tags of `part` as the multi reader hands them out.
    std::vector<TagRecord> Expected(int part) const {
        std::vector<TagRecord> tags = m_parts[part];
        for (TagRecord& tag : tags) {
            tag.timeStamp += kStart[part];
        }
        return tags;
    }

    static constexpr uint32_t kStart[3] = {0, 600000, 16776000};
    std::vector<TagRecord> m_all;
    std::vector<TagRecord> m_parts[3];
    int64_t m_length[3] = {};
};

TEST_F(FlvMultiReaderTest, PartsReadAsOneStreamWithALatePart) {
    CFlvMultiReader reader;
    ASSERT_EQ(reader.Open(Path("rec/")), QV_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.AddFlv("part" + std::to_string(i) + ".flv", kStart[i]), QV_OK);
    }
    EXPECT_EQ(Seen(QV_LOG_INFO,
                   "CFlvMultiReader::AddFlv, FILENAME=part1.flv, "
                   "dwStartTimeStamp=600000, file len=0 this=0x"),
              1u);
    EXPECT_EQ(reader.GetFlvLength(1), 0);
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);

    std::vector<TagRecord> first = flv_test::ReadAll(reader);
    EXPECT_EQ(first, Expected(0));
    // The middle part is missing: the stream stops there, and again on retry.
    CQVFlvTag* tag = nullptr;
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CFlvMultiReader::GetNextTag,file still don't download,file =" +
                                    Path("rec/part1.flv")),
              2u);
    EXPECT_EQ(reader.GetCurrentIndex(), 1);
    EXPECT_EQ(reader.IsEOF(), 0);
    EXPECT_EQ(reader.Tell(), -1);
    EXPECT_EQ(reader.Seek(m_length[0] + 100, 0), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CFlvMultiReader::Seek,still can't get the file=part1.flv"), 1u);

    // It arrives: the stream goes on into it and records its length.
    Arrive(1);
    ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
    EXPECT_EQ(flv_test::Record(tag, -1), Expected(1)[0]);
    tag->ReleaseReference();
    EXPECT_EQ(reader.GetFlvLength(1), m_length[1]);
    EXPECT_EQ(reader.Tell(),
              m_length[0] + 13 + 15 + static_cast<int64_t>(m_parts[1][0].payload.size()));
    ASSERT_EQ(reader.Seek(m_length[0] - 1, 0), QV_OK);  // inside part 0's last trailer
    EXPECT_EQ(reader.GetCurrentIndex(), 0);
    ASSERT_EQ(reader.Seek(m_length[0], 0), QV_OK);
    EXPECT_EQ(reader.GetCurrentIndex(), 1);
    EXPECT_EQ(reader.Tell(), m_length[0]);
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);  // back to the first part
    EXPECT_EQ(reader.GetCurrentIndex(), 0);
    std::vector<TagRecord> all = flv_test::ReadAll(reader);
    std::vector<TagRecord> expected = Expected(0);
    for (int part : {1, 2}) {
        const std::vector<TagRecord> more = Expected(part);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(all, expected);
    EXPECT_NE(reader.IsEOF(), 0);
    EXPECT_EQ(reader.Tell(), m_length[0] + m_length[1] + m_length[2]);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CFlvMultiReader::GetNextTag, FILE=" + Path("rec/part2.flv") +
                                    ", INDEX=2 this=0x"),
              1u);
}

TEST_F(FlvMultiReaderTest, TimeStampsMoveByThePartsStartAcross24Bits) {
    Arrive(1);
    CFlvMultiReader reader;
    ASSERT_EQ(reader.Open(Path("rec/")), QV_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.AddFlv("part" + std::to_string(i) + ".flv", kStart[i]), QV_OK);
    }
    ASSERT_EQ(reader.Seek(reader.GetFileOffset(1) + 13, 0), QV_OK);
    CQVFlvTag* tag = nullptr;
    ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
    EXPECT_EQ(tag->GetTimeStamp(), m_parts[1][0].timeStamp + 600000);
    EXPECT_EQ(tag->GetTimeStampExt(), 0);
    tag->ReleaseReference();

    ASSERT_EQ(reader.Seek(reader.GetFileOffset(2) + 13, 0), QV_OK);
    ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
    const uint32_t full = m_parts[2][0].timeStamp + kStart[2];
    ASSERT_GE(full, 1u << 24);
    EXPECT_EQ(tag->GetTimeStamp(), full);
    EXPECT_EQ(tag->GetTimeStampExt(), 1);
    tag->ReleaseReference();
}

TEST_F(FlvMultiReaderTest, TellAndSeekAcrossParts) {
    Arrive(1);
    CFlvMultiReader reader;
    ASSERT_EQ(reader.Open(Path("rec/")), QV_OK);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.AddFlv("part" + std::to_string(i) + ".flv", kStart[i]), QV_OK);
    }
    CFlvHeader header;
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    // Walk into the second part: its first tag sits at the first part's length + 13.
    for (size_t i = 0; i <= m_parts[0].size(); ++i) {
        CQVFlvTag* tag = nullptr;
        ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
        tag->ReleaseReference();
    }
    EXPECT_EQ(reader.GetCurrentIndex(), 1);
    const int64_t second = m_length[0] + 13;
    EXPECT_EQ(reader.GetFileOffset(1), m_length[0]);
    EXPECT_EQ(reader.Tell(), second + 15 + static_cast<int64_t>(m_parts[1][0].payload.size()));

    // Seeking there from elsewhere reopens the second part at 13.
    ASSERT_EQ(reader.Seek(5, 0), QV_OK);
    EXPECT_EQ(reader.GetCurrentIndex(), 0);
    ASSERT_EQ(reader.Seek(second, 0), QV_OK);
    EXPECT_EQ(Seen(QV_LOG_INFO,
                   "CFlvMultiReader::Seek, file=part1.flv, real offset=13, "
                   "m_currentIndex=1 this=0x"),
              1u);
    EXPECT_EQ(reader.Tell(), second);
    CQVFlvTag* tag = nullptr;
    ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
    EXPECT_EQ(flv_test::Record(tag, second), Expected(1)[0]);
    tag->ReleaseReference();

    // The end of the last part is a place; beyond it, nothing.
    const int64_t total = m_length[0] + m_length[1] + m_length[2];
    ASSERT_EQ(reader.Seek(total, 0), QV_OK);
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.Seek(total + 1, 0), QV_ERROR_FAILURE);

    // From the end: within the last part.
    ASSERT_EQ(reader.Seek(-static_cast<int64_t>(m_parts[2].back().payload.size()) - 15, 2), QV_OK);
    EXPECT_EQ(reader.GetCurrentIndex(), 2);
    ASSERT_EQ(reader.GetNextTag(&tag), QV_OK);
    EXPECT_EQ(flv_test::Record(tag, -1), Expected(2).back());
    tag->ReleaseReference();
    EXPECT_NE(reader.IsEOF(), 0);

    EXPECT_EQ(reader.Seek(0, 1), QV_ERROR_NOT_IMPLEMENTED);
    int64_t position = 0;
    EXPECT_EQ(reader.GetRTag(&tag, &position), QV_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: FALSE"), 1u);
}

TEST_F(FlvMultiReaderTest, MisuseBeforePartsAndAfterClose) {
    CFlvMultiReader reader;
    EXPECT_EQ(reader.Open(""), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: strPath.length() > 0"), 1u);
    ASSERT_EQ(reader.Open(Path("rec/")), QV_OK);
    CFlvHeader header;
    EXPECT_EQ(reader.ReadHeader(header), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: m_currentIndex >=0"), 1u);
    CQVFlvTag* tag = nullptr;
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.Seek(0, 2), QV_ERROR_FAILURE);
    EXPECT_EQ(reader.Seek(1, 0), QV_ERROR_FAILURE);
    EXPECT_EQ(reader.GetFileOffset(0), 0);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: nNum < m_flvs.size()"), 1u);

    ASSERT_EQ(reader.AddFlv("part0.flv", 0), QV_OK);
    ASSERT_EQ(reader.ReadHeader(header), QV_OK);
    ASSERT_EQ(reader.Close(), QV_OK);
    EXPECT_EQ(reader.GetFlvCount(), 0u);
    EXPECT_EQ(reader.GetNextTag(&tag), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(reader.Tell(), -1);
    EXPECT_NE(reader.IsEOF(), 0);
}

TEST_F(FlvMultiReaderTest, DeletedThroughTheInterface) {
    IFlvReader* reader = new CFlvMultiReader();
    ASSERT_EQ(reader->Open(Path("rec/")), QV_OK);
    ASSERT_EQ(static_cast<CFlvMultiReader*>(reader)->AddFlv("part0.flv", 0), QV_OK);
    CFlvHeader header;
    ASSERT_EQ(reader->ReadHeader(header), QV_OK);
    CQVFlvTag* tag = nullptr;
    ASSERT_EQ(reader->GetNextTag(&tag), QV_OK);
    tag->ReleaseReference();
    delete reader;  // LeakSanitizer checks the parts and the open file went with it
}

}  // namespace
