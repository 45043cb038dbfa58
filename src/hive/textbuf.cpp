// TextBuf: a NUL-terminated text in a buffer from the runtime heap, sized
// to exactly the text and two bytes every time it is set. A buffer of
// capacity 0 owns nothing: its text, if any, lives in a store kept
// elsewhere (the hive's), and is never released through the buffer.
#include "hive/nodetable.h"

#include <stdlib.h>
#include <string.h>

void TextBufInit(TextBuf* buffer) {
    buffer->elementSize = 1;
    buffer->length = 0;
    buffer->data = (char*)malloc(16);
    buffer->capacity = buffer->data ? 16 : 0;
    if (buffer->data) buffer->data[0] = '\0';
}

void TextBufSet(TextBuf* buffer, const char* text) {
    if (!text) text = "";
    TextBufSetBytes(buffer, text, strlen(text));
}

int TextBufSetBytes(TextBuf* buffer, const char* bytes, size_t length) {
    if (length > 0x7ffffffd) return 0;
    // A fresh allocation rather than realloc in place: the text may lie in
    // this very buffer (a value set from its own text). On failure the old
    // text stays.
    char* data = (char*)malloc(length + 2);
    if (!data) return 0;
    if (length) memcpy(data, bytes, length);
    data[length] = '\0';
    if (buffer->capacity > 0) free(buffer->data);
    buffer->data = data;
    buffer->elementSize = 1;
    buffer->capacity = (int32_t)(length + 2);
    buffer->length = (int32_t)length;
    return 1;
}

const char* TextBufText(const TextBuf* buffer) {
    return buffer->data ? buffer->data : "";
}

void TextBufFree(TextBuf* buffer) {
    if (buffer->capacity > 0) free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->elementSize = 0;
    buffer->length = 0;
}
