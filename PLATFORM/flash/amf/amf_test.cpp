// AMF0 values both ways: encoded bytes of each value class, decoding of ECMA
// arrays as files hold them, and hostile arrays (counts beyond the bytes, deep
// nesting, huge string lengths) refused without allocating or recursing.
#include "flash/amf/amf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"

namespace {

using player_test::Bytes;
using player_test::PlayerFolderTest;

// The encoding of `value`; also checks that GetSize tells its length.
std::string Encoded(CAmfValue& value) {
    CFlashStream stream(value.GetSize() + 16);
    EXPECT_EQ(value.Encode(stream), QV_OK);
    const std::string bytes = stream.GetPackage()->FlattenPackage().str();
    EXPECT_EQ(bytes.size(), value.GetSize());
    return bytes;
}

// A stream over a copy of `bytes` (the stream owns the copy).
class CBytesStream {
public:
    explicit CBytesStream(const std::string& bytes)
        : m_package(static_cast<uint32_t>(bytes.size()), nullptr), m_stream(&m_package, false) {
        m_package.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    CFlashStream& operator*() { return m_stream; }
    uint32_t Left() const { return m_stream.GetReadableLength(); }

private:
    CDataPackage m_package;
    CFlashStream m_stream;
};

class AmfTest : public PlayerFolderTest {};

TEST_F(AmfTest, ValuesEncodeToTheirAmf0Bytes) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CAmfValue>()> make;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"number 1.0", [] { return std::make_unique<CAmfNumber>(1.0); },
         Bytes({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
        {"boolean true", [] { return std::make_unique<CAmfBoolean>(5); }, Bytes({0x01, 0x01})},
        {"boolean false", [] { return std::make_unique<CAmfBoolean>(0); }, Bytes({0x01, 0x00})},
        {"string", [] { return std::make_unique<CAmfString>("onMetaData", false); },
         Bytes({0x02, 0x00, 0x0A}) + "onMetaData"},
        {"long string", [] { return std::make_unique<CAmfString>("ab", true); },
         Bytes({0x0C, 0, 0, 0, 2}) + "ab"},
        {"name (no marker)", [] { return std::make_unique<CAmfString>(false); },
         Bytes({0x00, 0x00})},
        {"reference", [] { return std::make_unique<CAmfReference>(0x0102); },
         Bytes({0x07, 0x01, 0x02})},
        {"date", [] { return std::make_unique<CAmfDate>(2.0, 0xFFC4); },
         Bytes({0x0B, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4})},
        {"null", [] { return std::make_unique<CAmfValue>(AMF_NULL); }, Bytes({0x05})},
        {"array",
         [] {
             auto array = std::make_unique<CAmfEcmaArray>();
             array->AddNumber("duration", 0);
             return array;
         },
         Bytes({0x08, 0, 0, 0, 1, 0x00, 0x08}) + "duration" + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CAmfValue> value = c.make();
        EXPECT_EQ(Encoded(*value), c.bytes);
    }
}

TEST_F(AmfTest, ShortStringLongerThan16BitsIsRefused) {
    CAmfString text(std::string(70000, 'a'), false);
    CFlashStream stream(text.GetSize());
    EXPECT_EQ(text.Encode(stream), QV_ERROR_INVALID_ARG);
    CAmfString longText(std::string(70000, 'a'), true);
    CFlashStream longStream(longText.GetSize());
    EXPECT_EQ(longText.Encode(longStream), QV_OK);
}

TEST_F(AmfTest, PayloadsDecode) {
    CBytesStream number(Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    CAmfNumber n;
    ASSERT_EQ(n.Decode(*number), QV_OK);
    EXPECT_EQ(n.GetValue(), 1.0);

    CBytesStream boolean(Bytes({0x02}));
    CAmfBoolean b;
    ASSERT_EQ(b.Decode(*boolean), QV_OK);
    EXPECT_EQ(b.GetValue(), 1);

    CBytesStream date(Bytes({0x40, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x3C}));
    CAmfDate d;
    ASSERT_EQ(d.Decode(*date), QV_OK);
    EXPECT_EQ(d.GetValue(), 2.0);
    EXPECT_EQ(d.GetTimeZone(), 0x3C);

    CBytesStream empty(Bytes({0x00, 0x00}));
    CAmfString text(false);
    text.SetMarkerFlag(false);
    ASSERT_EQ(text.Decode(*empty), QV_OK);
    EXPECT_EQ(text.GetText(), "");

    // With the marker flag the marker is read and must name a string.
    CBytesStream marked(Bytes({0x0C, 0x00, 0x02}) + "hi");
    CAmfString markedText("", false);
    ASSERT_EQ(markedText.Decode(*marked), QV_OK);
    EXPECT_EQ(markedText.GetText(), "hi");
    CBytesStream wrongMarker(Bytes({0x00, 0x00, 0x00}));
    EXPECT_EQ(CAmfString("", false).Decode(*wrongMarker), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "var == AMF_STRING || var == AMF_LONG_STRING"), 1u);

    CAmfValue plain(AMF_NULL);
    CBytesStream nothing("x");
    EXPECT_EQ(plain.Decode(*nothing), QV_ERROR_NOT_IMPLEMENTED);
}

// An array as a script tag holds it: after its marker, count, properties and
// the end marker.
std::string ArrayPayload(uint32_t count, const std::string& properties) {
    return Bytes({0, 0, 0, static_cast<int>(count)}) + properties + Bytes({0, 0, 9});
}

std::string NumberProperty(const std::string& name, double value) {
    CAmfNumber number(value);
    CFlashStream stream(16);
    number.Encode(stream);
    return Bytes({0, static_cast<int>(name.size())}) + name +
           stream.GetPackage()->FlattenPackage().str();
}

TEST_F(AmfTest, ArrayReadsPastItsCountUpToTheEndMarker) {
    CBytesStream stream(
        ArrayPayload(0, NumberProperty("width", 160) + NumberProperty("height", 120)));
    CAmfEcmaArray array;
    ASSERT_EQ(array.Decode(*stream), QV_OK);
    ASSERT_EQ(array.GetPropertyCount(), 2u);
    EXPECT_EQ(array.GetProperty(0)->GetName(), "width");
    EXPECT_EQ(static_cast<CAmfNumber*>(array.GetProperty(1)->GetValue())->GetValue(), 120.0);
    EXPECT_EQ(stream.Left(), 0u);
    EXPECT_EQ(Seen(QV_LOG_INFO, "CAmfSimpleKeyValue::Decode, name=height, amfType=0"), 1u);
}

TEST_F(AmfTest, ArrayOfEveryHandledKindDecodesAndEncodesBack) {
    const std::string properties =
        NumberProperty("n", 2.5) + Bytes({0, 1, 'b', 1, 1}) + Bytes({0, 1, 's', 2, 0, 3}) + "abc" +
        Bytes({0, 1, 'l', 12, 0, 0, 0, 1}) + "z" + Bytes({0, 1, 'm', 4, 0, 1}) + "q" +
        Bytes({0, 1, 'r', 7, 0, 9}) + Bytes({0, 1, 'd', 11, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 1}) +
        Bytes({0, 1, 'a', 8}) + ArrayPayload(1, NumberProperty("x", 1));
    CBytesStream stream(ArrayPayload(8, properties));
    CAmfEcmaArray array;
    ASSERT_EQ(array.Decode(*stream), QV_OK);
    ASSERT_EQ(array.GetPropertyCount(), 8u);
    EXPECT_EQ(static_cast<CAmfString*>(array.FindProperty("s")->GetValue())->GetText(), "abc");
    EXPECT_EQ(array.FindProperty("l")->GetValue()->GetType(), AMF_LONG_STRING);
    EXPECT_EQ(array.FindProperty("m")->GetValue()->GetType(), AMF_MOVIECLIP);
    EXPECT_EQ(static_cast<CAmfReference*>(array.FindProperty("r")->GetValue())->GetValue(), 9);
    auto* inner = static_cast<CAmfEcmaArray*>(array.FindProperty("a")->GetValue());
    ASSERT_EQ(inner->GetPropertyCount(), 1u);

    // Encoding gives the input back up to the outer end marker, which is the
    // caller's to write: strings keep their markers, the inner array its end.
    std::string expected = Bytes({8}) + ArrayPayload(8, properties);
    expected.resize(expected.size() - 3);
    EXPECT_EQ(Encoded(array), expected);
}

TEST_F(AmfTest, NullAndUndefinedHaveNoValueObjectUnsupportedMarkersFail) {
    CBytesStream stream(ArrayPayload(2, Bytes({0, 1, 'u', 5}) + Bytes({0, 1, 'v', 6})));
    CAmfEcmaArray array;
    ASSERT_EQ(array.Decode(*stream), QV_OK);
    ASSERT_EQ(array.GetPropertyCount(), 2u);
    EXPECT_EQ(array.GetProperty(0)->GetValue(), nullptr);
    EXPECT_EQ(array.GetProperty(1)->GetValue(), nullptr);
    // The markers alone come back in the encoding.
    EXPECT_EQ(Encoded(array), Bytes({8, 0, 0, 0, 2, 0, 1, 'u', 5, 0, 1, 'v', 6}));

    for (int marker : {3, 9, 10, 13, 255}) {
        SCOPED_TRACE(marker);
        CBytesStream bad(Bytes({0, 1, 'o', marker, 0, 0, 9}));
        CAmfSimpleKeyValue property;
        EXPECT_EQ(property.Decode(*bad), QV_ERROR_NOT_IMPLEMENTED);
        EXPECT_EQ(Seen(QV_LOG_WARN,
                       "CAmfSimpleKeyValue::Decode,don't support type=" + std::to_string(marker)),
                  1u);
    }
}

TEST_F(AmfTest, TruncatedArraysEndWithTheStreamsCode) {
    const std::string whole = ArrayPayload(1, NumberProperty("duration", 3));
    // Cut inside the count, the property, and between property and end marker.
    for (size_t cut : {size_t{2}, size_t{10}, whole.size() - 2}) {
        SCOPED_TRACE(cut);
        CBytesStream stream(whole.substr(0, cut));
        CAmfEcmaArray array;
        EXPECT_EQ(array.Decode(*stream), QV_ERROR_WRONG_STATUS);
    }
}

TEST_F(AmfTest, CountBeyondTheBytesLeftIsRefusedBeforeDecoding) {
    // 0xFFFFFFFF properties promised, 6 bytes given.
    CBytesStream stream(Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + Bytes({0, 1, 'u', 5, 0, 0}));
    CAmfEcmaArray array;
    EXPECT_EQ(array.Decode(*stream), QV_ERROR_FAILURE);
    EXPECT_EQ(array.GetPropertyCount(), 0u);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CAmfEcmaArray::Decode, count too large, count=4294967295"), 1u);
}

TEST_F(AmfTest, DeepNestingIsRefused) {
    // Arrays inside arrays, far deeper than the limit: each level is a property
    // "a" holding the next array.
    std::string nested;
    const int depth = 10000;
    for (int i = 0; i < depth; ++i) {
        nested += Bytes({0, 0, 0, 1, 0, 1, 'a', 8});
    }
    CBytesStream stream(nested);
    CAmfEcmaArray array;
    EXPECT_EQ(array.Decode(*stream), QV_ERROR_FAILURE);
    EXPECT_EQ(Seen(QV_LOG_WARN, "CAmfEcmaArray::Decode, nested too deep"), 1u);

    // At the limit itself the same shape decodes.
    std::string allowed;
    for (int i = 0; i < CFlashStream::kMaxNesting - 1; ++i) {
        allowed += Bytes({0, 0, 0, 1, 0, 1, 'a', 8});
    }
    allowed += Bytes({0, 0, 0, 0, 0, 0, 9});
    for (int i = 0; i < CFlashStream::kMaxNesting - 1; ++i) {
        allowed += Bytes({0, 0, 9});
    }
    CBytesStream fits(allowed);
    CAmfEcmaArray deep;
    EXPECT_EQ(deep.Decode(*fits), QV_OK);
    EXPECT_EQ(fits.Left(), 0u);
}

TEST_F(AmfTest, HugeStringLengthIsRefusedWithoutAllocating) {
    CBytesStream stream(Bytes({0xFF, 0xFF, 0xFF, 0xF0}) + "abc");
    CAmfString text(true);
    EXPECT_EQ(text.Decode(*stream), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(text.GetText(), "");
}

}  // namespace
