// The log recorder's buffer: its size, hexadecimal integers, suffixes and null texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvbase/logwrapper.h"

namespace {

TEST(LogRecorderTest, BufferOf8096BytesHoldsAtMost8032Characters) {
    char buffer[8096];
    // Filling with 'Z' first shows that the constructor's reset zeroed every byte after the text.
    std::memset(buffer, 'Z', sizeof buffer);
    CLogWrapper::CRecorder recorder(buffer, sizeof buffer);
    const std::string longText(9000, 'x');

    recorder << longText.c_str();
    // 8096 minus the 64-byte reserve leaves 8032 characters.
    EXPECT_EQ(recorder.GetPosition(), 8032u);
    EXPECT_EQ(std::strlen(buffer), 8032u);
    recorder << "more" << 12345;  // nothing fits any more
    EXPECT_EQ(recorder.GetPosition(), 8032u);
    for (size_t i = 8032; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '\0') << i;
    }
}

TEST(LogRecorderTest, HexadecimalAppliesToNextIntegerOnly) {
    char buffer[256];
    CLogWrapper::CRecorder recorder(buffer, sizeof buffer);
    // Only the first 255 is hexadecimal, because the flag clears after one integer.
    recorder << CLogWrapper::HEX << 255 << 255;
    EXPECT_STREQ(buffer, "ff255");

    recorder.reset();
    EXPECT_EQ(recorder.GetPosition(), 0u);
    // Floating numbers leave the flag for the next integer; other Ordix values change nothing.
    recorder << CLogWrapper::HEX << 1.5 << static_cast<CLogWrapper::Ordix>(7) << 255u << " "
             << CLogWrapper::HEX << CLogWrapper::DEC << -3L << " " << CLogWrapper::HEX
             << 0x1234567890LL;
    // Trace: 1.5 keeps HEX, and Ordix 7 changes nothing, so 255u gives "ff". DEC clears the flag,
    // so -3L stays "-3". The last HEX turns 0x1234567890LL into "1234567890".
    EXPECT_STREQ(buffer, "1.500000ff -3 1234567890");
}

TEST(LogRecorderTest, ObjectSuffixAndNullText) {
    char buffer[256];
    CLogWrapper::CRecorder recorder(buffer, sizeof buffer);
    recorder << "CFoo::Bar, size=" << 12 << reinterpret_cast<const void*>(0xabc0);
    // Both null texts return early and append nothing to the buffer.
    recorder.Advance(nullptr);
    recorder << static_cast<const char*>(nullptr);
    EXPECT_STREQ(buffer, "CFoo::Bar, size=12 this=0xabc0");
}

}  // namespace
