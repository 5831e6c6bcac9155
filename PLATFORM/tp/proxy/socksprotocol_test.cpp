// SOCKS requests and the reply reader: names go as names, replies complete across pieces, and
// what follows a reply is kept for the tunnel.
#include "tp/proxy/socksprotocol.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using socks::ReplyReader;
using Stage = ReplyReader::Stage;
using Result = ReplyReader::Result;

TEST(SocksProtocol, RequestsCarryAddressOrName) {
    socks::Target byAddress{"", inet_addr("10.1.2.3"), 8080};
    socks::Target byName{"a.example", 0, 443};
    EXPECT_EQ(socks::BuildSocks4Request(byAddress),
              std::string("\x04\x01\x1f\x90\x0a\x01\x02\x03mwp\0", 12));
    EXPECT_EQ(socks::BuildSocks4Request(byName),
              std::string("\x04\x01\x01\xbb\0\0\0\x01mwp\0a.example\0", 22));
    EXPECT_EQ(socks::BuildSocks5Request(byAddress),
              std::string("\x05\x01\x00\x01\x0a\x01\x02\x03\x1f\x90", 10));
    EXPECT_EQ(socks::BuildSocks5Request(byName),
              std::string("\x05\x01\x00\x03\x09" "a.example\x01\xbb", 16));
    EXPECT_EQ(socks::BuildSocks5Greeting(), std::string("\x05\x01\x00", 3));
    EXPECT_TRUE(socks::BuildSocks5Request({std::string(256, 'x'), 0, 1}).empty());
}

TEST(SocksProtocol, RepliesAreReadWholeWhateverTheirPieces) {
    struct Case {
        const char* name;
        Stage stage;
        std::string bytes;
        Result result;
        std::string leftover;
    } cases[] = {
        {"method chosen", Stage::kSocks5Method, std::string("\x05\x00", 2), Result::kGranted, ""},
        {"no method", Stage::kSocks5Method, std::string("\x05\xff", 2), Result::kRefused, ""},
        {"v5 ipv4 + early", Stage::kSocks5Connect,
         std::string("\x05\x00\x00\x01\x7f\0\0\x01\x00\x50HI", 12), Result::kGranted, "HI"},
        {"v5 name", Stage::kSocks5Connect, std::string("\x05\x00\x00\x03\x02hp\x00\x50Z", 10),
         Result::kGranted, "Z"},
        {"v5 ipv6", Stage::kSocks5Connect,
         std::string("\x05\x00\x00\x04", 4) + std::string(16, '\1') + std::string("\0\x50", 2),
         Result::kGranted, ""},
        {"v5 refused", Stage::kSocks5Connect, std::string("\x05\x05\x00\x01", 4), Result::kRefused,
         ""},
        {"v5 bad type", Stage::kSocks5Connect, std::string("\x05\x00\x00\x09", 4),
         Result::kRefused, ""},
        {"v4 granted", Stage::kSocks4Connect, std::string("\x00\x5a\0\0\0\0\0\0ok", 10),
         Result::kGranted, "ok"},
        {"v4 rejected", Stage::kSocks4Connect, std::string("\x00\x5b\0\0\0\0\0\0", 8),
         Result::kRefused, ""},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, c.bytes.size()}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            ReplyReader reader(c.stage);
            Result result = Result::kNeedMore;
            size_t pos = 0;
            while (result == Result::kNeedMore && pos < c.bytes.size()) {
                const size_t take = std::min(piece, c.bytes.size() - pos);
                result = reader.Feed(c.bytes.data() + pos, take);
                pos += take;
            }
            EXPECT_EQ(result, c.result);
            if (result == Result::kGranted) {
                // Bytes fed after the reply's piece are the caller's; within it, the reader's.
                EXPECT_EQ(reader.Leftover() + c.bytes.substr(pos), c.leftover);
            }
        }
    }
}

TEST(SocksProtocol, ShortReplyWaitsForMore) {
    ReplyReader reader(Stage::kSocks5Connect);
    EXPECT_EQ(reader.Feed("\x05\x00\x00\x01\x7f", 5), Result::kNeedMore);
    EXPECT_EQ(reader.Feed("\0\0\x01\x00", 4), Result::kNeedMore);
    EXPECT_EQ(reader.Feed("\x50", 1), Result::kGranted);
}

}  // namespace
