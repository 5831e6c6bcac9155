// CStringWrapper: the kit's byte-string type, one std::string of bytes (not
// necessarily UTF-8, may hold zero bytes). Header-only; any thread, one owner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

class CStringWrapper {
public:
    CStringWrapper() = default;
    CStringWrapper(const char* text) : m_str(text ? text : "") {}
    CStringWrapper(const char* data, size_t length) : m_str(data, length) {}
    CStringWrapper(std::string text) : m_str(std::move(text)) {}

    const char* c_str() const { return m_str.c_str(); }
    const char* data() const { return m_str.data(); }
    size_t length() const { return m_str.length(); }
    size_t size() const { return m_str.size(); }
    bool empty() const { return m_str.empty(); }

    void clear() { m_str.clear(); }
    void reserve(size_t n) { m_str.reserve(n); }
    void resize(size_t n) { m_str.resize(n); }
    CStringWrapper& append(const char* data, size_t length) {
        m_str.append(data, length);
        return *this;
    }
    CStringWrapper& operator=(const char* text) {
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        m_str = text ? text : "";
#pragma GCC diagnostic pop
        return *this;
    }
    CStringWrapper& operator+=(std::string_view text) {
        m_str.append(text);
        return *this;
    }
    char& operator[](size_t i) { return m_str[i]; }
    char operator[](size_t i) const { return m_str[i]; }

    std::string& str() { return m_str; }
    const std::string& str() const { return m_str; }

    friend bool operator==(const CStringWrapper& a, const CStringWrapper& b) {
        return a.m_str == b.m_str;
    }
    friend bool operator==(const CStringWrapper& a, std::string_view b) { return a.m_str == b; }

private:
    std::string m_str;
};
