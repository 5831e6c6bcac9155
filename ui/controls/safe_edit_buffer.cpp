// The password buffer and the key table.
#include "safe_edit_buffer.h"

#include <algorithm>
#include <cstring>

namespace oxla_ui {

namespace {

// Virtual keys, as the keyboard layer numbers them.
constexpr int kVkSpace = 0x20;
// Numpad digits are mapped by their offset from the first one, so 0x65 gives '5', and only while
// Num Lock is on.
constexpr int kVkNumpad0 = 0x60;
constexpr int kVkNumpad9 = 0x69;

// A virtual key with the character it makes without and with Shift; the numpad operators reuse
// this record with both characters the same.
struct OemKey {
    int vk;
    char plain;
    char shifted;
};

constexpr OemKey kOemKeys[] = {
    {0xBA, ';', ':'},  {0xBB, '=', '+'},  {0xBC, ',', '<'}, {0xBD, '-', '_'},
    {0xBE, '.', '>'},  {0xBF, '/', '?'},  {0xC0, '`', '~'}, {0xDB, '[', '{'},
    {0xDC, '\\', '|'}, {0xDD, ']', '}'},  {0xDE, '\'', '"'},
};

// The numpad's operator keys: VK_MULTIPLY, VK_ADD, VK_SUBTRACT, VK_DECIMAL, VK_DIVIDE.
constexpr OemKey kNumpadOperators[] = {
    {0x6A, '*', '*'}, {0x6B, '+', '+'}, {0x6D, '-', '-'}, {0x6E, '.', '.'}, {0x6F, '/', '/'},
};

// Indexed by vk - '0', so Shift with '1' (0x31) gives index 1, '!', and Shift with '0' gives ')'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

unsigned SafeEditCapacity(unsigned maxChars) {
    return std::min(maxChars, kSafeEditMaxCapacity);
}

unsigned DeleteChar(SafeEditBuffer& buffer, unsigned position, unsigned count) {
    if (position >= buffer.length || count == 0) {
        return buffer.length;
    }
    // Comparing count with the bytes left avoids computing position + count, which could overflow;
    // length 4, position 1, count 50 gives end 4 and a new length of 1.
    const unsigned end = count >= buffer.length - position ? buffer.length : position + count;
    std::memmove(&buffer.bytes[position], &buffer.bytes[end], buffer.length - end);
    const unsigned newLength = buffer.length - (end - position);
    // Zeroes the freed tail, so every byte past the length stays zero.
    std::memset(&buffer.bytes[newLength], 0, buffer.length - newLength);
    buffer.length = newLength;
    return newLength;
}

unsigned InsertChar(SafeEditBuffer& buffer, unsigned position, char character) {
    // (1) A full buffer takes nothing: the length can never pass the capacity, and the
    // capacity never passes the buffer.
    const unsigned capacity = std::min<unsigned>(buffer.capacity, kSafeEditMaxCapacity);
    if (buffer.length >= capacity) {
        return buffer.length;
    }
    // Shifting the tail up one byte stays inside the array because the length is below a capacity
    // of at most 128.
    if (position < buffer.length) {
        std::memmove(&buffer.bytes[position + 1], &buffer.bytes[position],
                     buffer.length - position);
        buffer.bytes[position] = character;
    } else {
        buffer.bytes[buffer.length] = character;
    }
    return ++buffer.length;
}

void SetBufferText(SafeEditBuffer& buffer, const std::string& text) {
    // Wiping first means a shorter text leaves no bytes of the old password behind.
    ClearBuffer(buffer);
    // The same clamp as in InsertChar, so a capacity of 4000 still takes at most 128 bytes.
    const size_t capacity = std::min<unsigned>(buffer.capacity, kSafeEditMaxCapacity);
    const size_t n = std::min(text.size(), capacity);
    std::memcpy(buffer.bytes.data(), text.data(), n);
    buffer.length = static_cast<unsigned>(n);
}

void ClearBuffer(SafeEditBuffer& buffer) {
    // Through a volatile pointer: the wipe of a password must not be optimised away.
    volatile char* bytes = buffer.bytes.data();
    for (size_t i = 0; i < buffer.bytes.size(); ++i) {
        bytes[i] = 0;
    }
    buffer.length = 0;
}

std::string BufferText(const SafeEditBuffer& buffer) {
    return std::string(buffer.bytes.data(), buffer.length);
}

char PasswordKeyChar(int vk, KeyModifiers modifiers) {
    if (vk == kVkSpace) {
        return ' ';
    }
    if (vk >= '0' && vk <= '9') {
        return modifiers.shift ? kShiftedDigits[vk - '0'] : static_cast<char>(vk);
    }
    if (vk >= 'A' && vk <= 'Z') {
        // Shift and Caps Lock cancel each other, so with both on the letter is lower case.
        const bool upper = modifiers.shift != modifiers.capsLock;
        return static_cast<char>(upper ? vk : vk - 'A' + 'a');
    }
    if (vk >= kVkNumpad0 && vk <= kVkNumpad9) {
        // With Num Lock off this returns 0 and the key goes on to the edit, which moves the caret.
        return modifiers.numLock ? static_cast<char>('0' + vk - kVkNumpad0) : 0;
    }
    for (const OemKey& key : kNumpadOperators) {
        if (key.vk == vk) {
            return modifiers.numLock ? key.plain : 0;
        }
    }
    for (const OemKey& key : kOemKeys) {
        if (key.vk == vk) {
            return modifiers.shift ? key.shifted : key.plain;
        }
    }
    // Keys such as Return, Tab, the function keys and Home make no character here.
    return 0;
}

}  // namespace oxla_ui
