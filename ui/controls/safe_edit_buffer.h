// The password field's private buffer and its key table: what a key press turns into and how
// the typed bytes are inserted and deleted. Plain functions over a plain record, so the rules
// (capacity, Backspace at the start, Shift / Caps Lock / Num Lock) are tested without windows.
// No thread of its own: the record belongs to the control that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace oxla_ui {

// The most characters a password may hold, whatever the field's max chars say.
inline constexpr unsigned kSafeEditMaxCapacity = 128;
inline constexpr size_t kSafeEditBufferBytes = 256;

struct SafeEditBuffer {
    unsigned capacity = kSafeEditMaxCapacity;  // min(max chars, kSafeEditMaxCapacity)
    unsigned length = 0;                       // bytes in use, never above capacity
    std::array<char, kSafeEditBufferBytes> bytes{};  // zero after `length`
};

// min(maxChars, kSafeEditMaxCapacity).
unsigned SafeEditCapacity(unsigned maxChars);

// Removes `count` bytes at `position` and returns the new length. A position at or past the
// end removes nothing; a run past the end is cut at the end.
unsigned DeleteChar(SafeEditBuffer& buffer, unsigned position, unsigned count);
// Inserts `character` at `position` (past the end: appended) and returns the new length. A
// buffer at its capacity takes nothing.
unsigned InsertChar(SafeEditBuffer& buffer, unsigned position, char character);
// Replaces the whole content with the first `capacity` bytes of `text`.
void SetBufferText(SafeEditBuffer& buffer, const std::string& text);
// Zero-fills the bytes and empties the buffer.
void ClearBuffer(SafeEditBuffer& buffer);
std::string BufferText(const SafeEditBuffer& buffer);

// The state of the modifier keys when a key goes down.
struct KeyModifiers {
    bool shift = false;
    bool capsLock = false;
    bool numLock = false;
};

// The ASCII character a virtual key makes under the US layout, whatever layout is active; 0
// when the key makes none (it then goes on to the edit unchanged). Numpad keys make their
// character only while Num Lock is on.
char PasswordKeyChar(int vk, KeyModifiers modifiers);

}  // namespace oxla_ui
