// The session PDUs on the wire: each type's bytes both ways, the fixed-size table, and the
// cutter, which must give the same PDUs however the stream is split.
#include "tp/session/tppdu.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tpsession {
namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

Pdu Make(uint8_t type, uint32_t value = 0, uint32_t value2 = 0, std::string body = {},
         std::vector<uint32_t> list = {}, uint8_t flag = 0) {
    Pdu pdu;
    pdu.type = type;
    pdu.value = value;
    pdu.value2 = value2;
    pdu.body = std::move(body);
    pdu.list = std::move(list);
    pdu.flag = flag;
    return pdu;
}

struct VectorCase {
    const char* name;
    Pdu pdu;
    const char* hex;
};

const VectorCase kVectors[] = {
    {"ConnReq", Make(kPduConnReq, 0, 0, "ab"), "00026162"},
    {"ConnResp", Make(kPduConnResp), "0100000000"},
    {"Disconnect", Make(kPduDisconn, 10014), "021e270000"},
    {"KeepAlive", Make(kPduKeepAlive), "03"},
    {"DataShort", Make(kPduDataShort, 0, 0, "xyz"), "040378797a"},
    {"DataLong", Make(kPduDataLong, 0, 0, std::string(1, 'q')), "050100000071"},
    {"RttReq", Make(kPduRttReq, 0x01020304), "0604030201"},
    {"RttResp", Make(kPduRttResp, 0xA0B0C0D0), "07d0c0b0a0"},
    {"SeqData", Make(kPduSeqData, 7, 0, "hi"), "08070000000200" "6869"},
    {"SeqFirst", Make(kPduSeqFirst, 1, 1457, "z"), "09010000000100b1050000" "7a"},
    // A first piece keeps its type even when its whole length reads 0.
    {"SeqFirstWholeZero", Make(kPduSeqFirst, 1, 0, "z"), "09010000000100000000007a"},
    {"Nack", Make(kPduNack, 0, 0, {}, {3, 5, 0x01000000}), "0a03030000000500000000000001"},
    {"Ack", Make(kPduAck, 5, 0, {}, {}, 1), "0b0500000001"},
    {"StatReq", Make(kPduStatReq, 1, 2), "0c0100000002000000"},
    {"StatResp", Make(kPduStatResp, 3, 900), "0d0300000084030000"},
    {"SeqStatReq", Make(kPduSeqStatReq, 2, 0, std::string("\x01\0\0\0\x02\0\0\0", 8)),
     "0e020000000800" "0100000002000000"},
    {"SeqStatResp", Make(kPduSeqStatResp, 9, 0, std::string("\x01\0\0\0\x02\0\0\0", 8)),
     "0f090000000800" "0100000002000000"},
};

TEST(TpPduTest, VectorTableEncodesAndCutsBack) {
    for (const VectorCase& row : kVectors) {
        SCOPED_TRACE(row.name);
        std::string wire;
        EncodePdu(row.pdu, wire);
        EXPECT_EQ(Hex(wire), row.hex);
        EXPECT_EQ(wire.size(), GetPduFixedSize(row.pdu.type) +
                                   (row.pdu.type == kPduNack ? 4 * row.pdu.list.size()
                                                             : row.pdu.body.size()));
        PduCutter cutter;
        cutter.Feed(wire.data(), wire.size());
        Pdu back;
        ASSERT_EQ(cutter.Next(back), PduCutter::Status::kPdu);
        EXPECT_EQ(back.type, row.pdu.type);
        EXPECT_EQ(back.value, row.pdu.value);
        EXPECT_EQ(back.value2, row.pdu.value2);
        EXPECT_EQ(back.flag, row.pdu.flag);
        EXPECT_EQ(back.view.empty() ? back.body : std::string(back.view), row.pdu.body);
        EXPECT_EQ(back.list, row.pdu.list);
        EXPECT_EQ(cutter.Buffered(), 0u);
    }
}

TEST(TpPduTest, DataHeaderPicksTheTypeByLength) {
    for (auto [length, wire] : {std::pair<uint32_t, size_t>{255, 257}, {256, 261}, {300, 305}}) {
        std::string bytes;
        AppendDataHeader(length, bytes);
        bytes.append(length, 'd');
        EXPECT_EQ(bytes.size(), wire) << length;
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), length <= 255 ? kPduDataShort : kPduDataLong);
    }
}

TEST(TpPduTest, UnknownTypeBytesAndEmptyDataAreInvalid) {
    EXPECT_EQ(GetPduFixedSize(16), 0u);
    EXPECT_EQ(GetPduFixedSize(200), 0u);
    EXPECT_EQ(GetPduFixedSize(255), 0u);
    for (const std::string& wire :
         {std::string("\x10", 1), std::string("\xc8", 1), std::string("\x04\x00", 2),
          std::string("\x05\x00\x00\x00\x00", 5)}) {
        PduCutter cutter;
        cutter.Feed(wire.data(), wire.size());
        Pdu pdu;
        EXPECT_EQ(cutter.Next(pdu), PduCutter::Status::kInvalidType) << Hex(wire);
    }
}

TEST(TpPduTest, AnnouncedBodyOverTheCapIsRefusedBeforeBuffering) {
    std::string wire("\x05", 1);
    const uint32_t length = kMaxMessageLength + 1;
    wire.append(reinterpret_cast<const char*>(&length), 4);
    PduCutter cutter;
    cutter.Feed(wire.data(), wire.size());
    Pdu pdu;
    EXPECT_EQ(cutter.Next(pdu), PduCutter::Status::kTooLong);
}

// The same refusals when the header comes lent in two pieces split anywhere, as the transport's
// receives cut it: the length is read across the split, and the cutter stops at the header.
TEST(TpPduTest, BadLengthsAreRefusedWhereverALentHeaderIsSplit) {
    struct Row {
        uint8_t type;
        uint32_t length;
        PduCutter::Status expected;
    };
    for (const Row& row : {Row{kPduDataLong, kMaxMessageLength + 1, PduCutter::Status::kTooLong},
                           Row{kPduDataLong, 0xFFFFFFFFu, PduCutter::Status::kTooLong},
                           Row{kPduDataLong, 0, PduCutter::Status::kInvalidType},
                           Row{kPduDataShort, 0, PduCutter::Status::kInvalidType}}) {
        std::string wire(1, static_cast<char>(row.type));
        if (row.type == kPduDataLong) {
            wire.append(reinterpret_cast<const char*>(&row.length), 4);
        } else {
            wire.push_back(static_cast<char>(row.length));
        }
        wire.append(64, 'b');
        for (size_t split = 1; split < GetPduFixedSize(row.type); ++split) {
            SCOPED_TRACE(Hex(wire.substr(0, GetPduFixedSize(row.type))) + " split at " +
                         std::to_string(split));
            PduCutter cutter;
            std::string first = wire.substr(0, split);
            cutter.Lend(first.data(), first.size());
            Pdu pdu;
            ASSERT_EQ(cutter.Next(pdu), PduCutter::Status::kNeedMore);
            cutter.KeepLent();
            first.assign(first.size(), '#');
            const std::string second = wire.substr(split);
            cutter.Lend(second.data(), second.size());
            EXPECT_EQ(cutter.Next(pdu), row.expected);
            EXPECT_EQ(cutter.Buffered(), wire.size());
        }
    }
}

std::string Stream() {
    std::string wire;
    for (const VectorCase& row : kVectors) {
        EncodePdu(row.pdu, wire);
    }
    EncodePdu(Make(kPduDataLong, 0, 0, std::string(70000, 'L')), wire);
    return wire;
}

// How the pieces reach the cutter: copied in, or lent and then given back (the lent bytes
// are overwritten afterwards, so a cutter that kept reading them would cut garbage).
enum class Feeding { kCopy, kLend };

std::vector<Pdu> CutAll(const std::string& wire, const std::vector<size_t>& splits,
                        Feeding feeding) {
    PduCutter cutter;
    std::vector<Pdu> out;
    size_t at = 0;
    std::string lent;
    for (size_t piece : splits) {
        if (feeding == Feeding::kCopy) {
            cutter.Feed(wire.data() + at, piece);
        } else {
            cutter.KeepLent();
            lent.assign(lent.size(), '#');
            lent.assign(wire, at, piece);
            cutter.Lend(lent.data(), lent.size());
        }
        at += piece;
        Pdu pdu;
        PduCutter::Status status;
        while ((status = cutter.Next(pdu)) == PduCutter::Status::kPdu) {
            if (!pdu.view.empty() || !pdu.viewTail.empty()) {
                // Data bodies stay where the cutter holds them until it is fed again.
                pdu.body.assign(pdu.view);
                pdu.body.append(pdu.viewTail);
                pdu.view = {};
                pdu.viewTail = {};
            }
            out.push_back(pdu);
        }
        EXPECT_EQ(status, PduCutter::Status::kNeedMore);
    }
    EXPECT_EQ(at, wire.size());
    return out;
}

class CutterFeedingTest : public ::testing::TestWithParam<Feeding> {};

TEST_P(CutterFeedingTest, SamePdusByteByByteAndInRandomSplits) {
    const Feeding feeding = GetParam();
    const std::string wire = Stream();
    const std::vector<Pdu> whole = CutAll(wire, {wire.size()}, feeding);
    ASSERT_EQ(whole.size(), std::size(kVectors) + 1);
    EXPECT_EQ(whole.back().body.size(), 70000u);

    const std::vector<Pdu> bytes = CutAll(wire, std::vector<size_t>(wire.size(), 1), feeding);
    std::mt19937 random(12345);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> splits;
        size_t left = wire.size();
        while (left > 0) {
            const size_t piece = std::min<size_t>(left, 1 + random() % 4000);
            splits.push_back(piece);
            left -= piece;
        }
        const std::vector<Pdu> split = CutAll(wire, splits, feeding);
        ASSERT_EQ(split.size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(split[i].type, whole[i].type);
            EXPECT_EQ(split[i].body, whole[i].body);
            EXPECT_EQ(split[i].list, whole[i].list);
        }
    }
    ASSERT_EQ(bytes.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(bytes[i].type, whole[i].type);
        EXPECT_EQ(bytes[i].value, whole[i].value);
        EXPECT_EQ(bytes[i].body, whole[i].body);
    }
}

INSTANTIATE_TEST_SUITE_P(Feeding, CutterFeedingTest,
                         ::testing::Values(Feeding::kCopy, Feeding::kLend),
                         [](const ::testing::TestParamInfo<Feeding>& info) {
                             return info.param == Feeding::kCopy ? "Copied" : "Lent";
                         });

}  // namespace
}  // namespace tpsession
