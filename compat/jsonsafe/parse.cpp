#include "jsonsafe/parse.h"

#include <exception>
#include <memory>

namespace jsonsafe {

bool Parse(std::string_view text, Json::Value* out, std::string* error, const Options& options) {
    std::string why;
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["allowComments"] = options.allowComments;
        builder["failIfExtra"] = options.failIfExtra;
        builder["stackLimit"] = options.maxDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        if (reader->parse(text.data(), text.data() + text.size(), &parsed, &why)) {
            *out = std::move(parsed);
            return true;
        }
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    if (error != nullptr) {
        *error = why.empty() ? "invalid JSON" : why;
    }
    return false;
}

}  // namespace jsonsafe
