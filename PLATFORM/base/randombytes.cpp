#include "base/randombytes.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "qvbase/logwrapper.h"

namespace {

ssize_t SystemRandom(void* data, size_t length, unsigned flags) {
    return ::getrandom(data, length, flags);
}

std::atomic<RandomReadFn> g_read{&SystemRandom};

}  // namespace

void SetRandomReadForTesting(RandomReadFn read) {
    g_read.store(read != nullptr ? read : &SystemRandom);
}

bool FillRandomBytes(void* data, size_t length) {
    auto* bytes = static_cast<unsigned char*>(data);
    const RandomReadFn read = g_read.load();
    size_t got = 0;
    while (got < length) {
        const ssize_t n = read(bytes + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        const int err = n < 0 ? errno : EIO;
        if (err == EINTR) {
            continue;
        }
        QV_LOG(QV_LOG_ERROR, "FillRandomBytes, getrandom() failed! err=" << err << " ("
                                 << std::strerror(err) << "), length=" << length);
        return false;
    }
    return true;
}

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (!FillRandomBytes(raw.data(), raw.size())) {
        return std::string();
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (const unsigned char byte : raw) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}
