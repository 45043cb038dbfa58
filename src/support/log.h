// The install log: time-stamped, tagged lines, and the console-and-log printer.
#pragma once

#include <stdint.h>
#include <stdio.h>

// Sets the log stream (not owned here), or none: lines then go to stderr
// with "LOG: " in front.
void LogSetFile(FILE* stream);
// The log stream set, or null.
FILE* LogGetFile(void);
void LogPushLevel(char letter);
void LogPopLevel(void);
// The result is that of flushing the destination (0 on success).
int32_t LogWrite(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints on standard output exactly as formatted, and writes a log line tagged 'O'.
int32_t LogPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int32_t LogSeparator(void);
// Called by the thread that takes over the console (the interrupt handler,
// once its rollback begins). From then on, lines of every other thread go
// to the log only, marked "(after interrupt) ", so that the console shows
// the rollback's account alone. Once per process; later calls do nothing.
void LogQuietOtherThreads(void);

// Builds a log line (prefix, stamp, tag, message, one line end) into `line`
// (1024 bytes), as LogWrite and the journal's own log do. Any piece may be
// null or empty. The text before the line end is cut at 1022 characters; the
// line then ends in exactly one LF (a final CR LF becomes LF, inner line ends
// stay). `message` is text, never a format.
void LogFormatLine(char* line, const char* prefix, const char* stamp, const char* tag,
                   const char* message);
// Formats the local time with strftime `format` into `out`. Returns 1, or 0
// with `out` empty when the clock cannot be read or the stamp does not fit.
int LogTimeStamp(char* out, int32_t size, const char* format);
