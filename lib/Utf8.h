#pragma once
// UTF-8, the encoding of every text in the system: one decoder and one
// encoder for those who need characters rather than bytes.
#include "StringView.h"

namespace Utf8 {

// What Next returns for a byte that does not start a well-formed sequence.
constexpr uint32_t Invalid = 0xFFFFFFFF;

// The character at `position`, moving `position` past it. A sequence must
// be in its shortest form, not a surrogate and at most U+10FFFF; anything
// else is Invalid and only its first byte is passed, so that each byte of
// a malformed sequence is met once.
uint32_t Next(StringView text, size_t& position);

// The UTF-8 form of a code point up to U+10FFFF, into `out` (four bytes);
// returns its length.
size_t Encode(uint32_t codePoint, char* out);

}
