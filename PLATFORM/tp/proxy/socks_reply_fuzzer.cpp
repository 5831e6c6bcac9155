// The SOCKS reply reader over hostile bytes: the first byte picks the stage, the rest arrives in
// pieces whose sizes the following bytes give.
#include <cstddef>
#include <cstdint>

#include "tp/proxy/socksprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    using Stage = socks::ReplyReader::Stage;
    const Stage stages[] = {Stage::kSocks5Method, Stage::kSocks5Connect, Stage::kSocks4Connect};
    socks::ReplyReader reader(stages[data[0] % 3]);
    size_t pos = 1;
    while (pos < size) {
        const size_t piece = 1 + data[pos] % 16;
        const size_t take = piece < size - pos ? piece : size - pos;
        const auto result = reader.Feed(reinterpret_cast<const char*>(data + pos), take);
        pos += take;
        if (result != socks::ReplyReader::Result::kNeedMore) {
            // The reply and what follows it add up to what was fed.
            if (reader.Leftover().size() > size) {
                __builtin_trap();
            }
            break;
        }
    }
    return 0;
}
