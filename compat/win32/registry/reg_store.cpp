// The store file looks like a registry export, in UTF-8:
//
//   [HKEY_CURRENT_USER\SOFTWARE\oxla]
//   "OxlaDownLoad"="D:\\Videos\\"
//   @="the key's default value"
//   "count"=dword:0000002a
//   "big"=qword:000000000000002a
//   "list"=multi:"first","second"
//   "path"=expand:"%HOME%\\x"
//   "blob"=hex:01,02,ff
//   "other"=hex(5):00,00,00,2a          (any other type, its number in hexadecimal)

#include "reg_store.h"

#include <cstdio>
#include <tuple>

#include "profile/text_utf.h"
#include "win32/hex_digit.h"
#include "win32/registry.h"

namespace compat_win32 {
namespace {

constexpr std::string_view kRootName = "HKEY_CURRENT_USER";

bool IsHigh(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

std::string Hex(uint64_t value, int digits) {
    char buffer[24];
    std::snprintf(buffer, sizeof(buffer), "%0*llx", digits, static_cast<unsigned long long>(value));
    return buffer;
}

bool ConsumePrefix(std::string_view* in, std::string_view prefix) {
    if (in->substr(0, prefix.size()) != prefix) {
        return false;
    }
    in->remove_prefix(prefix.size());
    return true;
}

// Reads a quoted string at the front of `in` and removes it from `in`.
bool ParseQuoted(std::string_view* in, std::wstring* out) {
    if (!ConsumePrefix(in, "\"")) {
        return false;
    }
    out->clear();
    std::string plain;  // UTF-8 run since the last escape
    while (!in->empty()) {
        const char c = in->front();
        in->remove_prefix(1);
        if (c == '"') {
            *out += Utf8ToWide(plain);
            return true;
        }
        if (c != '\\') {
            plain.push_back(c);
            continue;
        }
        if (in->empty()) {
            return false;
        }
        const char escaped = in->front();
        in->remove_prefix(1);
        if (escaped == '\\' || escaped == '"') {
            plain.push_back(escaped);
        } else if (escaped == 'u' && in->size() >= 4) {
            uint32_t unit = 0;
            for (int i = 0; i < 4; ++i) {
                const int d = win32::HexDigitValue((*in)[static_cast<size_t>(i)]);
                if (d < 0) {
                    return false;
                }
                unit = unit * 16 + static_cast<uint32_t>(d);
            }
            in->remove_prefix(4);
            *out += Utf8ToWide(plain);
            plain.clear();
            out->push_back(static_cast<wchar_t>(unit));
        } else {
            return false;
        }
    }
    return false;
}

bool ParseHexBytes(std::string_view in, std::vector<BYTE>* out) {
    out->clear();
    while (!in.empty()) {
        if (in.size() < 2 || win32::HexDigitValue(in[0]) < 0 || win32::HexDigitValue(in[1]) < 0) {
            return false;
        }
        out->push_back(
            static_cast<BYTE>(win32::HexDigitValue(in[0]) * 16 + win32::HexDigitValue(in[1])));
        in.remove_prefix(2);
        if (!in.empty() && !ConsumePrefix(&in, ",")) {
            return false;
        }
    }
    return true;
}

bool ParseHexNumber(std::string_view in, size_t digits, uint64_t* value) {
    if (in.size() != digits) {
        return false;
    }
    *value = 0;
    for (const char c : in) {
        const int d = win32::HexDigitValue(c);
        if (d < 0) {
            return false;
        }
        *value = *value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

std::vector<BYTE> LittleEndian(uint64_t value, size_t size) {
    std::vector<BYTE> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    }
    return bytes;
}

uint64_t FromLittleEndian(const std::vector<BYTE>& bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Parses `"name"=data` or `@=data`.
bool ParseValue(std::string_view line, RegValue* value) {
    if (ConsumePrefix(&line, "@")) {
        value->name.clear();
    } else if (!ParseQuoted(&line, &value->name)) {
        return false;
    }
    if (!ConsumePrefix(&line, "=")) {
        return false;
    }
    uint64_t number = 0;
    if (line.substr(0, 1) == "\"") {
        value->type = REG_SZ;
        return ParseQuoted(&line, &value->text) && line.empty();
    }
    if (ConsumePrefix(&line, "expand:")) {
        value->type = REG_EXPAND_SZ;
        return ParseQuoted(&line, &value->text) && line.empty();
    }
    if (ConsumePrefix(&line, "multi:")) {
        value->type = REG_MULTI_SZ;
        while (!line.empty()) {
            std::wstring item;
            if (!ParseQuoted(&line, &item)) {
                return false;
            }
            value->strings.push_back(std::move(item));
            if (!line.empty() && !ConsumePrefix(&line, ",")) {
                return false;
            }
        }
        return true;
    }
    for (const auto& [prefix, type, size] :
         {std::tuple{"dword:", REG_DWORD, size_t{4}}, std::tuple{"qword:", REG_QWORD, size_t{8}}}) {
        if (ConsumePrefix(&line, prefix)) {
            value->type = type;
            if (!ParseHexNumber(line, 2 * size, &number)) {
                return false;
            }
            value->bytes = LittleEndian(number, size);
            return true;
        }
    }
    if (ConsumePrefix(&line, "hex:")) {
        value->type = REG_BINARY;
        return ParseHexBytes(line, &value->bytes);
    }
    if (ConsumePrefix(&line, "hex(")) {
        const size_t close = line.find("):");
        if (close == std::string_view::npos || close == 0 || close > 8 ||
            !ParseHexNumber(line.substr(0, close), close, &number)) {
            return false;
        }
        value->type = static_cast<DWORD>(number);
        line.remove_prefix(close + 2);
        return ParseHexBytes(line, &value->bytes);
    }
    return false;
}

std::string SerializeValue(const RegValue& value) {
    std::string line = value.name.empty() ? "@" : QuoteRegString(value.name);
    line += '=';
    if (value.type == REG_SZ) {
        line += QuoteRegString(value.text);
    } else if (value.type == REG_EXPAND_SZ) {
        line += "expand:" + QuoteRegString(value.text);
    } else if (value.type == REG_MULTI_SZ) {
        line += "multi:";
        for (size_t i = 0; i < value.strings.size(); ++i) {
            // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
            // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            line += (i == 0 ? "" : ",") + QuoteRegString(value.strings[i]);
#pragma GCC diagnostic pop
        }
    } else if (value.type == REG_DWORD && value.bytes.size() == 4) {
        line += "dword:" + Hex(FromLittleEndian(value.bytes), 8);
    } else if (value.type == REG_QWORD && value.bytes.size() == 8) {
        line += "qword:" + Hex(FromLittleEndian(value.bytes), 16);
    } else {
        line += value.type == REG_BINARY ? "hex:" : "hex(" + Hex(value.type, 1) + "):";
        for (size_t i = 0; i < value.bytes.size(); ++i) {
            // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
            // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            line += (i == 0 ? "" : ",") + Hex(value.bytes[i], 2);
#pragma GCC diagnostic pop
        }
    }
    return line;
}

}  // namespace

bool RegValue::IsText() const {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}
bool RegValue::IsMulti() const {
    return type == REG_MULTI_SZ;
}

RegValue* RegKey::FindValue(std::wstring_view name) {
    for (RegValue& value : values) {
        if (EqualsIgnoreCase(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

bool RegKey::RemoveValue(std::wstring_view name) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (EqualsIgnoreCase(it->name, name)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

std::string QuoteRegString(std::wstring_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = static_cast<uint32_t>(text[i]);
        if (unit == '\\' || unit == '"') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (IsHigh(unit) && i + 1 < text.size() &&
                   IsLow(static_cast<uint32_t>(text[i + 1]))) {
            out += WideToUtf8(text.substr(i, 2));
            ++i;
        } else if (unit < 0x20 || unit == 0x7F || IsHigh(unit) || IsLow(unit) || unit > 0xFFFF) {
            // Units that UTF-8 or a one-line record cannot carry, kept exactly.
            out += "\\u" + Hex(unit & 0xFFFF, 4);
        } else {
            out += WideToUtf8(text.substr(i, 1));
        }
    }
    out += '"';
    return out;
}

RegStore RegStore::Parse(std::string_view text) {
    RegStore store;
    RegKey* current = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            current = nullptr;
            const size_t close = line.rfind(']');
            if (close == std::string_view::npos) {
                continue;
            }
            std::string_view name = line.substr(1, close - 1);
            if (!ConsumePrefix(&name, kRootName) ||
                (!name.empty() && !ConsumePrefix(&name, "\\"))) {
                continue;  // another root: not ours
            }
            const std::wstring path = Utf8ToWide(name);
            store.Create(path);
            current = store.Find(path);
            continue;
        }
        RegValue value;
        if (current != nullptr && ParseValue(line, &value)) {
            current->RemoveValue(value.name);
            current->values.push_back(std::move(value));
        }
    }
    return store;
}

std::string RegStore::Serialize() const {
    std::string out =
        "; Per-user registry of the oxla client (UTF-8). Written by the client: keep the form.\n";
    for (const auto& [folded, key] : keys_) {
        out += "\n[";
        out += kRootName;
        if (!key.path.empty()) {
            // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
            // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            out += "\\" + WideToUtf8(key.path);
#pragma GCC diagnostic pop
        }
        out += "]\n";
        for (const RegValue& value : key.values) {
            out += SerializeValue(value);
            out += '\n';
        }
    }
    return out;
}

RegKey* RegStore::Find(std::wstring_view path) {
    if (auto it = keys_.find(FoldCase(path)); it != keys_.end()) {
        return &it->second;
    }
    return nullptr;
}

bool RegStore::Create(std::wstring_view path) {
    bool created = false;
    size_t pos = 0;
    // Every prefix that ends at a "\" is a parent, and the whole path is the key itself.
    for (;;) {
        const size_t sep = path.find(L'\\', pos);
        const std::wstring_view prefix = path.substr(0, sep);
        auto [it, inserted] = keys_.try_emplace(FoldCase(prefix));
        if (inserted) {
            it->second.path = prefix;
        }
        created = inserted;
        if (sep == std::wstring_view::npos) {
            return created;
        }
        pos = sep + 1;
    }
}

}  // namespace compat_win32
