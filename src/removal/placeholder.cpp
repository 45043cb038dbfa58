// Two-token placeholder substitution, for script command lines and lock names.
#include "removal/scripts.h"

#include <string.h>

// The text that follows a replaced token is held aside in a buffer this size.
enum { PlaceholderRestSize = 256 };
// A value written in quotes, with its closing backslashes doubled.
enum { PlaceholderQuotedSize = 2 * PlaceholderRestSize + 3 };

// An empty token would match everywhere and never let the search move on.
static const char* PlaceholderFind(const char* text, const char* token) {
    if (!token || !*token) return nullptr;
    return strstr(text, token);
}

// Appends `text` when the result stays shorter than `size`; 0 when left out.
static int PlaceholderAppend(char* destination, size_t* length, const char* text, size_t textLength,
                             int size) {
    if (*length + textLength >= (size_t)size) return 0;
    memcpy(destination + *length, text, textLength);
    *length += textLength;
    destination[*length] = '\0';
    return 1;
}

// 1 when `at` stands inside double quotes, as a command line's argument is
// read: a quote after an odd number of backslashes is a literal one.
static int PlaceholderInQuotes(const char* text, const char* at) {
    int quoted = 0;
    size_t backslashes = 0;
    for (const char* p = text; p < at; ++p) {
        if (*p == '"' && backslashes % 2 == 0) quoted = !quoted;
        backslashes = *p == '\\' ? backslashes + 1 : 0;
    }
    return quoted;
}

// `value` in double quotes; the backslashes that end it are doubled so that
// the closing quote stays a quote. 0 when it does not fit.
static int PlaceholderQuote(const char* value, char* out, size_t size) {
    size_t length = strlen(value);
    size_t trailing = 0;
    while (trailing < length && value[length - 1 - trailing] == '\\')
        ++trailing;
    if (length + trailing + 3 > size) return 0;
    out[0] = '"';
    memcpy(out + 1, value, length);
    memset(out + 1 + length, '\\', trailing);
    out[1 + length + trailing] = '"';
    out[2 + length + trailing] = '\0';
    return 1;
}

static int PlaceholderRun(const char* source, char* destination, int size, const char* tokenA,
                          const char* tokenB, const char* valueA, const char* valueB,
                          int quoteBlanks) {
    if (!destination || size <= 0) return 0;
    int fits = 1;
    size_t length = source ? strlen(source) : 0;
    if (length > (size_t)size - 1) {
        length = (size_t)size - 1;
        fits = 0;
    }
    if (length) memcpy(destination, source, length);
    destination[length] = '\0';

    size_t from = 0; // text before this point came from a value or was already searched
    for (;;) {
        const char* a = PlaceholderFind(destination + from, tokenA);
        const char* b = PlaceholderFind(destination + from, tokenB);
        if (!a && !b) break;
        const int takeB = b && (!a || b <= a);
        const char* at = takeB ? b : a;
        const char* value = takeB ? valueB : valueA;
        if (!value) value = "";
        // A value with a blank, standing outside quotes, would split its
        // argument in two (or make a program's name end at the blank).
        char quoted[PlaceholderQuotedSize];
        if (quoteBlanks && strpbrk(value, " \t") && !PlaceholderInQuotes(destination, at)) {
            if (PlaceholderQuote(value, quoted, sizeof quoted)) {
                value = quoted;
            } else {
                value = "";
                fits = 0;
            }
        }

        char rest[PlaceholderRestSize];
        const char* after = at + strlen(takeB ? tokenB : tokenA);
        size_t restLength = strlen(after);
        if (restLength > sizeof rest - 1) {
            restLength = sizeof rest - 1;
            fits = 0;
        }
        memcpy(rest, after, restLength);
        rest[restLength] = '\0';

        length = (size_t)(at - destination);
        destination[length] = '\0';
        if (!PlaceholderAppend(destination, &length, value, strlen(value), size)) fits = 0;
        from = length;
        if (!PlaceholderAppend(destination, &length, rest, restLength, size)) fits = 0;
    }
    return fits;
}

int PlaceholderSubstituteFits(const char* source, char* destination, int size, const char* tokenA,
                              const char* tokenB, const char* valueA, const char* valueB) {
    return PlaceholderRun(source, destination, size, tokenA, tokenB, valueA, valueB, 0);
}

int PlaceholderSubstituteQuoted(const char* source, char* destination, int size, const char* tokenA,
                                const char* tokenB, const char* valueA, const char* valueB) {
    return PlaceholderRun(source, destination, size, tokenA, tokenB, valueA, valueB, 1);
}

void PlaceholderSubstitute(const char* source, char* destination, int size, const char* tokenA,
                           const char* tokenB, const char* valueA, const char* valueB) {
    PlaceholderSubstituteFits(source, destination, size, tokenA, tokenB, valueA, valueB);
}
