// The player's byte stream: little-endian fields, length-prefixed strings and their limits, and
// the first failed read or write latched.
#include "base/bytestream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "PLATFORM/base/testing/player_test_support.h"

namespace {

using namespace player_test;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// A package holding `bytes`, readable; freed with the test.
class PackageOf {
public:
    explicit PackageOf(const std::string& bytes)
        : m_package(static_cast<uint32_t>(bytes.size()), nullptr) {
        m_package.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    CDataPackage& operator*() { return m_package; }
    CDataPackage* operator->() { return &m_package; }

private:
    CDataPackage m_package;
};

class PlayerByteStreamTest : public PlayerFolderTest {};

// One encoding: how it is written (to any stream), its bytes, and how it is
// read back. Generic lambdas, so one row drives both kinds of storage.
template <class Write, class ReadBack>
struct EncodingCase {
    const char* name;
    Write write;
    const char* hex;
    ReadBack readBack;
};

TEST_F(PlayerByteStreamTest, FieldsAreLittleEndianAndStringsLengthPrefixed) {
    const std::string withZero("a\0b", 3);
    const auto cases = std::make_tuple(
        EncodingCase{"u8", [](auto& s) { s << uint8_t{0xAB}; }, "ab",
                     [](auto& s) {
                         uint8_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, 0xAB);
                     }},
        EncodingCase{"i8", [](auto& s) { s << int8_t{-2}; }, "fe",
                     [](auto& s) {
                         int8_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, -2);
                     }},
        EncodingCase{"u16", [](auto& s) { s << uint16_t{0x1234}; }, "3412",
                     [](auto& s) {
                         uint16_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, 0x1234);
                     }},
        EncodingCase{"i16", [](auto& s) { s << int16_t{-2}; }, "feff",
                     [](auto& s) {
                         int16_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, -2);
                     }},
        EncodingCase{"u32", [](auto& s) { s << uint32_t{0x12345678}; }, "78563412",
                     [](auto& s) {
                         uint32_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, 0x12345678u);
                     }},
        EncodingCase{"i32", [](auto& s) { s << int32_t{-1}; }, "ffffffff",
                     [](auto& s) {
                         int32_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, -1);
                     }},
        EncodingCase{"u64", [](auto& s) { s << uint64_t{0x0102030405060708}; }, "0807060504030201",
                     [](auto& s) {
                         uint64_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, 0x0102030405060708u);
                     }},
        EncodingCase{"i64", [](auto& s) { s << std::numeric_limits<int64_t>::min(); },
                     "0000000000000080",
                     [](auto& s) {
                         int64_t v = 0;
                         s >> v;
                         EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
                     }},
        EncodingCase{"string16", [](auto& s) { s << "abc"; }, "0300616263",
                     [](auto& s) {
                         std::string v;
                         s >> v;
                         EXPECT_EQ(v, "abc");
                     }},
        EncodingCase{"empty string16", [](auto& s) { s << std::string(); }, "0000",
                     [](auto& s) {
                         std::string v = "x";
                         s >> v;
                         EXPECT_EQ(v, "");
                     }},
        EncodingCase{"string16 with a zero byte", [&](auto& s) { s << CStringWrapper(withZero); },
                     "0300610062",
                     [&](auto& s) {
                         CStringWrapper v;
                         s >> v;
                         EXPECT_EQ(v.str(), withZero);
                     }},
        EncodingCase{"string32", [](auto& s) { s.WriteString32("hi", 2); }, "020000006869",
                     [](auto& s) {
                         std::string v;
                         s.ReadString32(v);
                         EXPECT_EQ(v, "hi");
                     }},
        EncodingCase{"raw bytes", [](auto& s) { s.Write("xyz", 3); }, "78797a",
                     [](auto& s) {
                         char v[3] = {};
                         s.Read(v, 3);
                         EXPECT_EQ(std::string(v, 3), "xyz");
                     }},
        EncodingCase{"a record", [](auto& s) { s << uint8_t{1} << "id" << uint32_t{7}; },
                     "010200696407000000",
                     [](auto& s) {
                         uint8_t type = 0;
                         std::string id;
                         uint32_t value = 0;
                         s >> type >> id >> value;
                         EXPECT_EQ(type, 1);
                         EXPECT_EQ(id, "id");
                         EXPECT_EQ(value, 7u);
                     }});
    const auto check = [](const auto& each) {
        SCOPED_TRACE(each.name);
        // Into the growable buffer...
        CQVAutoBuf buffer;
        CBufferByteStream out(buffer);
        each.write(out);
        EXPECT_TRUE(out.IsGood());
        EXPECT_EQ(Hex(buffer.Change2String().str()), each.hex);

        // ...and into a package, with the same bytes.
        CDataPackage block(64, nullptr);
        CPackageByteStream packageOut(block);
        each.write(packageOut);
        EXPECT_TRUE(packageOut.IsGood());
        EXPECT_EQ(Hex(block.FlattenPackage().str()), each.hex);

        // Read back to the last byte.
        CPackageByteStream in(block);
        each.readBack(in);
        EXPECT_TRUE(in.IsGood());
        EXPECT_EQ(block.GetPackageLength(), 0u);
    };
    std::apply([&](const auto&... each) { (check(each), ...); }, cases);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT"), 0u);
}

TEST_F(PlayerByteStreamTest, String16Of32767BytesIsRefusedWhenWritten) {
    CQVAutoBuf buffer;
    CBufferByteStream stream(buffer);
    const std::string longest(32766, 'x');
    EXPECT_EQ(stream.WriteString(longest.data(), 32766), QV_OK);
    EXPECT_EQ(Hex(buffer.Change2String().str().substr(0, 3)), "fe7f78");
    EXPECT_EQ(buffer.GetBufferWriteOffset(), 32768u);

    const std::string tooLong(32767, 'x');
    EXPECT_EQ(stream.WriteString(tooLong.data(), 32767), QV_ERROR_UNEXPECTED);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT::WriteString, too long, len=32767 this=0x"), 1u);
    // Latched: nothing more is written, and each refusal is logged.
    stream << uint8_t{1} << "ab";
    EXPECT_EQ(stream.Write("z", 1), QV_ERROR_UNEXPECTED);
    EXPECT_EQ(buffer.GetBufferWriteOffset(), 32768u);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT::Write, can't write. m_ResultWrite=10006 this=0x"),
              3u);
    EXPECT_FALSE(stream.IsGood());
    EXPECT_EQ(stream.GetResultRead(), QV_OK);
}

TEST_F(PlayerByteStreamTest, String16Of32767BytesIsRefusedWhenRead) {
    PackageOf package(Unhex("ff7f") + "xy");
    CPackageByteStream stream(*package);
    std::string text = "unchanged";

    stream >> text;

    EXPECT_EQ(stream.GetResultRead(), QV_ERROR_UNEXPECTED);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(
        Seen(QV_LOG_ERROR, "CByteStreamT::operator>>CStringWrapper, too long, len=32767 this=0x"),
        1u);
    // The bytes stay, and no later read takes them.
    uint8_t byte = 0;
    stream >> byte;
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(package->GetPackageLength(), 2u);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT::Read, can't read. m_ResultRead=10006 this=0x"), 1u);
    EXPECT_EQ(stream.GetResultWrite(), QV_OK);
}

TEST_F(PlayerByteStreamTest, FirstFailedReadIsLatched) {
    const struct {
        const char* name;
        std::string bytes;
        std::function<void(CPackageByteStream&)> read;
        size_t leftAfterFailure;  // the failing read moves nothing
    } cases[] = {
        {"short integer", Unhex("010203"),
         [](auto& s) {
             uint32_t v = 99;
             s >> v;
             EXPECT_EQ(v, 99u);
         },
         3},
        {"short string16", Unhex("0500") + "ab",
         [](auto& s) {
             std::string v = "same";
             s >> v;
             EXPECT_EQ(v, "same");
         },
         2},
        // A length far beyond the bytes takes no memory for them.
        {"short string32", Unhex("ffffff7f") + "ab",
         [](auto& s) {
             std::string v = "same";
             s.ReadString32(v);
             EXPECT_EQ(v, "same");
         },
         2},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        m_seen.clear();
        PackageOf package(each.bytes);
        CPackageByteStream stream(*package);
        each.read(stream);
        EXPECT_EQ(stream.GetResultRead(), QV_ERROR_PARTIAL_DATA);
        EXPECT_EQ(package->GetPackageLength(), each.leftAfterFailure);

        // A read that would fit fails all the same.
        uint8_t byte = 7;
        stream >> byte;
        EXPECT_EQ(byte, 7);
        EXPECT_EQ(package->GetPackageLength(), each.leftAfterFailure);
        EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT::Read, can't read. m_ResultRead=10013 this=0x"),
                  2u);
        EXPECT_FALSE(stream.IsGood());
        EXPECT_EQ(stream.GetResultWrite(), QV_OK);
    }
}

TEST_F(PlayerByteStreamTest, FirstFailedWriteIsLatched) {
    CDataPackage block(4, nullptr);
    CPackageByteStream stream(block);
    stream << uint16_t{0x0102};
    EXPECT_TRUE(stream.IsGood());

    stream << uint32_t{0x03040506};  // 2 bytes of room: nothing of it lands
    EXPECT_EQ(stream.GetResultWrite(), QV_ERROR_PARTIAL_DATA);
    stream << uint8_t{9};  // would fit, but the stream no longer writes
    EXPECT_EQ(stream.WriteString32("a", 1), QV_ERROR_PARTIAL_DATA);

    EXPECT_EQ(Hex(block.FlattenPackage().str()), "0201");
    EXPECT_EQ(Seen(QV_LOG_ERROR, "CByteStreamT::Write, can't write. m_ResultWrite=10013 this=0x"),
              3u);
    EXPECT_EQ(stream.GetResultRead(), QV_OK);
}

TEST_F(PlayerByteStreamTest, BadArgumentsAndUnreadableBufferFailTheStream) {
    CQVAutoBuf buffer;
    CBufferByteStream toBuffer(buffer);
    EXPECT_EQ(toBuffer.Write(nullptr, 4), QV_ERROR_INVALID_ARG);
    // The growable buffer is written, never read back through a stream.
    uint8_t byte = 0;
    toBuffer >> byte;
    EXPECT_EQ(toBuffer.GetResultRead(), QV_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
