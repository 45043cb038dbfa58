// TextBuf: a NUL-terminated text in a buffer from the runtime heap, sized
// to exactly the text and two bytes every time it is set.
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
    size_t length = strlen(text);
    if (length > 0x7ffffffd) return;
    // A fresh allocation rather than realloc in place: the text may lie in
    // this very buffer (a value set from its own text). On failure the old
    // text stays.
    char* data = (char*)malloc(length + 2);
    if (!data) return;
    memcpy(data, text, length + 1);
    free(buffer->data);
    buffer->data = data;
    buffer->capacity = (int32_t)(length + 2);
    buffer->length = (int32_t)length;
}

const char* TextBufText(const TextBuf* buffer) {
    return buffer->data ? buffer->data : "";
}

void TextBufFree(TextBuf* buffer) {
    free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->elementSize = 0;
    buffer->length = 0;
}
