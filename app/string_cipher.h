// COxlaCryptDes: enciphers the values the client puts in service addresses (a class's
// "cs", a live lesson's "p") so that the service's pages can decipher them. Stateless;
// any thread. The client's key is a process-wide setting that configuration may replace;
// neither it nor a key passed in is ever logged.
#pragma once

#include <string>
#include <string_view>

// The client's string-cipher key unless configuration gives another.
inline constexpr char kDefaultStringCipherKey[] = "4c70a2e83d5f06b7c81e29d4a3b560f7";

class COxlaCryptDes {
public:
    // Upper-case hexadecimal, 16 digits per 4-character block of data; empty for empty
    // data or an empty first key. Each block is enciphered with every 4-character block
    // of the first key in turn, then of the second key when one is given, then of the
    // third when a second is given too. Bytes are taken as unsigned values 0-255.
    static std::string EncryptText(std::string_view data, std::string_view firstKey,
                                   std::string_view secondKey = {}, std::string_view thirdKey = {});

    // EncryptText with StringCipherKey() as the only key: what every caller in the
    // client uses.
    static std::string EncryptWithClientKey(std::string_view data);
};

// The key in force (kDefaultStringCipherKey until SetStringCipherKey). Any thread.
std::string StringCipherKey();
// Replaces the key in force, e.g. from configuration at start-up. Any thread.
void SetStringCipherKey(std::string key);
