// Decimal numbers and text lengths by hand: the record's files go into
// Tarnivel.exe, which has no C run-time, and 32-bit code must not need
// libgcc's 64-bit division either.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Appends text to out[*used..capacity); false, and nothing more written,
// when it does not fit with a terminator after it.
bool appendText(char *out, size_t capacity, size_t *used, const char *text);
bool appendUnsigned(char *out, size_t capacity, size_t *used, uint64_t value);
bool appendSigned(char *out, size_t capacity, size_t *used, int64_t value);

// Digits only (and a leading '-' for the signed form), no overflow, the
// whole of [text, text + length).
bool parseUnsignedText(const char *text, size_t length, uint64_t *value);
bool parseSignedText(const char *text, size_t length, int64_t *value);
