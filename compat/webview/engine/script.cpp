#include "script.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "text.h"

namespace oxla_wke {
namespace {

// Handles 0 to 3 are the constants; stored values are numbered from kFirstIndex and a number
// is never given twice, so a handle kept past its value reads as undefined instead of another
// value.
constexpr jsValue kUndefined = 0;
constexpr jsValue kNull = 1;
constexpr jsValue kTrue = 2;
constexpr jsValue kFalse = 3;
constexpr uint64_t kFirstIndex = 16;

struct StoredValue {
    jsType type = JSTYPE_UNDEFINED;
    double number = 0;
    std::string text;  // the string, or a number's text once asked for
    std::wstring wide;
    bool haveText = false;
    bool haveWide = false;
};

struct Store {
    std::mutex mutex;
    std::map<uint64_t, StoredValue> values;  // guarded by mutex; nodes keep texts in place
    uint64_t next = kFirstIndex;             // guarded by mutex
};

Store& TheStore() {
    static Store* store = new Store();  // outlives every static destructor that may read it
    return *store;
}

struct Bindings {
    std::mutex mutex;
    std::map<std::string, jsNativeFunction, std::less<>> functions;  // guarded by mutex
};

Bindings& TheBindings() {
    static Bindings* bindings = new Bindings();
    return *bindings;
}

jsValue Add(StoredValue value) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const uint64_t index = store.next++;
    store.values.emplace(index, std::move(value));
    return static_cast<jsValue>(index);
}

// The stored value, or null for constants and stale handles. Caller holds the mutex.
StoredValue* FindLocked(Store& store, jsValue value) {
    auto it = store.values.find(static_cast<uint64_t>(value));
    return it != store.values.end() ? &it->second : nullptr;
}

std::string NumberText(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    if (value == 0)
        return "0";  // also -0
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("NaN");
}

double ParseNumber(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty())
        return 0;
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    return end != nullptr && *end == '\0' ? value : NAN;
}

}  // namespace

jsValue MakeUndefined() {
    return kUndefined;
}

jsValue MakeNull() {
    return kNull;
}

jsValue MakeBoolean(bool value) {
    return value ? kTrue : kFalse;
}

jsValue MakeNumber(double value) {
    StoredValue stored;
    stored.type = JSTYPE_NUMBER;
    stored.number = value;
    return Add(std::move(stored));
}

jsValue MakeString(std::string utf8) {
    StoredValue stored;
    stored.type = JSTYPE_STRING;
    stored.text = std::move(utf8);
    stored.haveText = true;
    return Add(std::move(stored));
}

jsType TypeOf(jsValue value) {
    switch (value) {
        case kNull:
            return JSTYPE_NULL;
        case kTrue:
        case kFalse:
            return JSTYPE_BOOLEAN;
        default:
            break;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const StoredValue* stored = FindLocked(store, value);
    return stored != nullptr ? stored->type : JSTYPE_UNDEFINED;
}

double ToNumber(jsValue value) {
    switch (value) {
        case kNull:
        case kFalse:
            return 0;
        case kTrue:
            return 1;
        default:
            break;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const StoredValue* stored = FindLocked(store, value);
    if (stored == nullptr)
        return NAN;
    return stored->type == JSTYPE_NUMBER ? stored->number : ParseNumber(stored->text);
}

int ToInt(jsValue value) {
    const double number = ToNumber(value);
    if (std::isnan(number))
        return 0;
    if (number >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (number <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(number);
}

bool ToBoolean(jsValue value) {
    switch (TypeOf(value)) {
        case JSTYPE_BOOLEAN:
            return value == kTrue;
        case JSTYPE_NUMBER: {
            const double number = ToNumber(value);
            return number != 0 && !std::isnan(number);
        }
        case JSTYPE_STRING:
            return ToTempString(value)[0] != '\0';
        default:
            return false;
    }
}

const char* ToTempString(jsValue value) {
    switch (value) {
        case kNull:
            return "null";
        case kTrue:
            return "true";
        case kFalse:
            return "false";
        default:
            break;
    }
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    StoredValue* stored = FindLocked(store, value);
    if (stored == nullptr)
        return "undefined";
    if (!stored->haveText) {
        stored->text = NumberText(stored->number);
        stored->haveText = true;
    }
    return stored->text.c_str();
}

const wchar_t* ToTempStringW(jsValue value) {
    switch (value) {
        case kNull:
            return L"null";
        case kTrue:
            return L"true";
        case kFalse:
            return L"false";
        default:
            break;
    }
    const char* text = ToTempString(value);
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    StoredValue* stored = FindLocked(store, value);
    if (stored == nullptr)
        return L"undefined";
    if (!stored->haveWide) {
        stored->wide = Utf8ToUtf16(text);
        stored->haveWide = true;
    }
    return stored->wide.c_str();
}

void ClearValues() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values.clear();
}

uint64_t ValueMark() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.next;
}

void FreeValuesSince(uint64_t mark) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.values.erase(store.values.lower_bound(mark), store.values.end());
}

size_t StoredValueCount() {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.values.size();
}

void BindFunction(std::string_view name, jsNativeFunction function, unsigned /*argCount*/) {
    Bindings& bindings = TheBindings();
    std::lock_guard<std::mutex> lock(bindings.mutex);
    if (function == nullptr)
        bindings.functions.erase(std::string(name));
    else
        bindings.functions[std::string(name)] = function;
}

jsNativeFunction FindFunction(std::string_view name) {
    Bindings& bindings = TheBindings();
    std::lock_guard<std::mutex> lock(bindings.mutex);
    auto it = bindings.functions.find(name);
    return it != bindings.functions.end() ? it->second : nullptr;
}

std::vector<std::string> BoundFunctionNames() {
    Bindings& bindings = TheBindings();
    std::lock_guard<std::mutex> lock(bindings.mutex);
    std::vector<std::string> names;
    for (const auto& entry : bindings.functions)
        names.push_back(entry.first);
    return names;
}

}  // namespace oxla_wke
