// The container's cipher wrappers: HMAC-SHA-256, AES in OFB (stream) or CBC (block) mode from
// the container IV, and the derivation of a container's entry key from its first bytes. Any
// thread; nothing here keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

// HMAC with SHA-256 of `data` keyed by `key`; writes 32 bytes to `out` and 32 to `outLength`.
// `out` must hold 32 bytes.
void HmacSha256(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t dataLength,
                uint8_t* out, size_t* outLength);

// Stream mode (`stream` non-zero): AES-OFB over the input from the container IV, output as long
// as the input; enciphering and deciphering are the same transform. Block mode: a 4-byte
// little-endian length then the input, AES-CBC, zero padding to a multiple of 16.
// The key is 16, 24 or 32 bytes (else QV_ERROR_INVALID_ARG). `out` must hold the input length
// (stream) or the input length + 4 rounded up to 16 (block). 0, or QV_ERROR_FAILURE when the cipher
// fails.
QvResult EncryptBuffer(const uint8_t* in, size_t inLength, const uint8_t* key, size_t keyLength,
                       uint8_t* out, size_t* outLength, int stream);
// Block mode refuses an input that is empty or not a multiple of 16, and a stored length of 0
// or longer than the data (QV_ERROR_FAILURE). `out` must hold `inLength` bytes.
QvResult DecryptBuffer(const uint8_t* in, size_t inLength, const uint8_t* key, size_t keyLength,
                       uint8_t* out, size_t* outLength, int stream);

namespace grcontainer {

// The entry key of a container whose bytes up to and including its first entry's data-length
// field are `head`: MD5 of HMAC-SHA-256 keyed by the key table with `head` added to its first
// bytes. 16 bytes.
std::string DeriveKey(const std::string& head);

}  // namespace grcontainer
