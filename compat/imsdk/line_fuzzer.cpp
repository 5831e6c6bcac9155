// Fuzz harness of the IM protocol's reading side: each input is what the endpoint sent, fed to
// the line framing in two pieces (split where the first byte says), each whole line parsed as a
// message. Besides crashes and sanitizer reports it stops on broken promises: a parsed message
// that is no object, or whose compact form does not parse back to the same value. One thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config.h"
#include "oxla_testing/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace imsdk::internal;
    if (size == 0 || size > 256 * 1024)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t split = std::min<size_t>(static_cast<uint8_t>(bytes[0]), size);
    LineBuffer buffer;
    std::string line;
    for (const auto& [from, count] : {std::make_pair(size_t{0}, split),
                                      std::make_pair(split, size - split)}) {
        buffer.Append(bytes + from, count);
        while (buffer.Next(&line)) {
            FUZZ_CHECK(line.find('\n') == std::string::npos);
            Json::Value message;
            if (!ParseLine(line, &message))
                continue;
            FUZZ_CHECK(message.isObject());
            const std::string compact = ToLine(message);
            FUZZ_CHECK(!compact.empty() && compact.back() == '\n' &&
                       compact.find('\n') == compact.size() - 1);
            Json::Value again;
            FUZZ_CHECK(ParseLine(std::string_view(compact).substr(0, compact.size() - 1), &again));
            FUZZ_CHECK(again == message);
        }
        if (buffer.Overflowed())
            break;  // the connection would be dropped here
    }
    return 0;
}
