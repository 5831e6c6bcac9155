// Fuzzing log redaction and reply parsing. On every input:
//  (1) RedactForLog and ParseJsonReply return, whatever the text (no crash, no sanitizer report);
//  (2) a secret member placed into JSON built around the input never survives redaction. The
//      first byte chooses the secret's name and how it is nested (plain objects and arrays, or
//      JSON carried inside JSON strings, up to seven levels); the rest of the input becomes the
//      keys and values around it.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http_request.h"

namespace {

constexpr char kSecret[] = "Zq7SECRETxK";
constexpr const char* kSecretNames[] = {"p",         "smsCode", "ticket",       "token", "signature",
                                        "appKey",    "d_t",     "logoutTicket", "tc"};

std::string Write(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

void CheckNestedSecretIsHidden(uint8_t shape, const std::string& filler) {
    Json::Value value(Json::objectValue);
    value[filler] = filler;
    value[kSecretNames[shape % std::size(kSecretNames)]] = kSecret;
    const int levels = (shape >> 4) & 7;
    for (int level = 0; level < levels; ++level) {
        Json::Value outer(Json::objectValue);
        if (((shape >> (level % 4)) & 1) != 0) {
            outer["content"] = Write(value);  // carried as a string
        } else {
            outer["list"].append(value);
        }
        outer[filler + std::to_string(level)] = level;
        value = outer;
    }
    const std::string text = Write(value);
    if (RedactForLog(text).find(kSecret) != std::string::npos) {
        std::abort();  // the secret leaked
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)RedactForLog(text);
    Json::Value parsed;
    (void)ParseJsonReply(text, &parsed);

    if (size >= 1) {
        const std::string filler = text.substr(1);
        if (filler.find(kSecret) == std::string::npos) {
            CheckNestedSecretIsHidden(data[0], filler);
        }
    }
    return 0;
}
