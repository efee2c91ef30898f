// The decimal forms declared in textform.h.
#include "textform.h"

bool appendText(char *out, size_t capacity, size_t *used, const char *text)
{
    size_t length = 0;
    while (text[length])
        length++;
    if (*used >= capacity || capacity - *used <= length)
        return false;
    for (size_t i = 0; i < length; i++)
        out[*used + i] = text[i];
    *used += length;
    out[*used] = 0;
    return true;
}

// Digits by subtracting powers of ten: no 64-bit division helper.
static const uint64_t powersOfTen[20] = {10000000000000000000ULL,
                                         1000000000000000000ULL,
                                         100000000000000000ULL,
                                         10000000000000000ULL,
                                         1000000000000000ULL,
                                         100000000000000ULL,
                                         10000000000000ULL,
                                         1000000000000ULL,
                                         100000000000ULL,
                                         10000000000ULL,
                                         1000000000ULL,
                                         100000000ULL,
                                         10000000ULL,
                                         1000000ULL,
                                         100000ULL,
                                         10000ULL,
                                         1000ULL,
                                         100ULL,
                                         10ULL,
                                         1ULL};

bool appendUnsigned(char *out, size_t capacity, size_t *used, uint64_t value)
{
    char digits[21];
    size_t count = 0;
    for (int place = 0; place < 20; place++) {
        char digit = '0';
        while (value >= powersOfTen[place]) {
            value -= powersOfTen[place];
            digit++;
        }
        if (digit != '0' || count > 0 || place == 19)
            digits[count++] = digit;
    }
    digits[count] = 0;
    return appendText(out, capacity, used, digits);
}

bool appendSigned(char *out, size_t capacity, size_t *used, int64_t value)
{
    size_t start = *used;
    uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
    if (value < 0 && !appendText(out, capacity, used, "-"))
        return false;
    if (appendUnsigned(out, capacity, used, magnitude))
        return true;
    *used = start;
    if (start < capacity)
        out[start] = 0;
    return false;
}

bool parseUnsignedText(const char *text, size_t length, uint64_t *value)
{
    if (length == 0 || length > 20)
        return false;
    uint64_t result = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        uint64_t digit = (uint64_t)(text[i] - '0');
        // result * 10 + digit <= UINT64_MAX, tested without a division.
        if (result > 1844674407370955161ULL || (result == 1844674407370955161ULL && digit > 5))
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool parseSignedText(const char *text, size_t length, int64_t *value)
{
    bool negative = length > 0 && text[0] == '-';
    uint64_t magnitude;
    if (!parseUnsignedText(text + negative, length - negative, &magnitude))
        return false;
    if (magnitude > (negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX))
        return false;
    *value = negative ? (int64_t)((uint64_t)0 - magnitude) : (int64_t)magnitude;
    return true;
}
