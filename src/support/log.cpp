// The install log and the console-and-log printer.
//
// Nothing here is locked: the console handler's thread may log while the
// main thread does. Each call builds its line in a buffer of its own and
// hands it to the stream in one formatted write, which the runtime's stream
// lock keeps whole.
#include "support/log.h"

#include "platform/win32.h"

#include <atomic>
#include <stdarg.h>
#include <string.h>
#include <time.h>

namespace {

const int kLineSize = 1024;
// Room for the text before the line end: the end and the terminator follow.
const int kTextRoom = kLineSize - 2;
const int kLevelSlots = 32;

// Atomic: the console handler's thread may set it while the main thread logs.
std::atomic<FILE*> logStream{nullptr};
char levelSlots[kLevelSlots] = {'?'};
int32_t levelDepth = 0;

// Set once by LogQuietOtherThreads, on the thread that then owns the console.
thread_local int consoleOwner = 0;
std::atomic<int> quietSet{0};
const char kAfterInterrupt[] = "(after interrupt) ";

// A line of a thread other than the one that took the console.
bool Silenced(void) {
    return quietSet.load() && !consoleOwner;
}

// Appends as much of `piece` as fits in the text room; returns the new length.
int AppendPiece(char* line, int used, const char* piece) {
    if (!piece) return used;
    while (used < kTextRoom && *piece)
        line[used++] = *piece++;
    return used;
}

// One log line with `message` taken as text, never as a format, tagged
// with `level`.
int32_t LogWriteText(const char* message, char level) {
    FILE* destination = logStream;
    const char* prefix = "";
    if (!destination) {
        destination = stderr;
        prefix = "LOG: ";
    }
    char stamp[64];
    LogTimeStamp(stamp, (int32_t)sizeof stamp, "%Y/%m/%d %X ");
    char tag[8 + sizeof kAfterInterrupt];
    snprintf(tag, sizeof tag, "[%c] %s", level, Silenced() ? kAfterInterrupt : "");
    char line[kLineSize];
    LogFormatLine(line, prefix, stamp, tag, message);
    fprintf(destination, "%s", line);
    return (int32_t)fflush(destination);
}

} // namespace

FILE* LogGetFile(void) {
    return logStream;
}

void LogSetFile(FILE* stream) {
    logStream = stream;
}

void LogPushLevel(char letter) {
    if (levelDepth >= kLevelSlots - 1) return;
    ++levelDepth;
    levelSlots[levelDepth] = letter;
}

void LogPopLevel(void) {
    if (levelDepth > 0) --levelDepth;
}

int LogTimeStamp(char* out, int32_t size, const char* format) {
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    time_t now = time(nullptr);
    if (now < 0) return 0;
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    if (strftime(out, (size_t)size, format, &local) == 0) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

void LogFormatLine(char* line, const char* prefix, const char* stamp, const char* tag,
                   const char* message) {
    int used = 0;
    used = AppendPiece(line, used, prefix);
    used = AppendPiece(line, used, stamp);
    used = AppendPiece(line, used, tag);
    used = AppendPiece(line, used, message);
    if (used == 0 || line[used - 1] != '\n') line[used++] = '\n';
    // A message that already ends in CR LF gets the single LF of every line.
    if (used >= 2 && line[used - 2] == '\r') {
        line[used - 2] = '\n';
        --used;
    }
    line[used] = '\0';
}

// A null format is an empty message.
static void LogFormatMessage(char (&message)[kLineSize], const char* format, va_list args) {
    message[0] = '\0';
    if (format) vsnprintf(message, sizeof message, format, args);
}

int32_t LogWrite(const char* format, ...) {
    char message[kLineSize];
    va_list args;
    va_start(args, format);
    LogFormatMessage(message, format, args);
    va_end(args);
    return LogWriteText(message, levelSlots[levelDepth]);
}

int32_t LogPrint(const char* format, ...) {
    char message[kLineSize];
    va_list args;
    va_start(args, format);
    LogFormatMessage(message, format, args);
    va_end(args);
    if (!Silenced()) {
        fputs(message, stdout);
        // Keeps the console in order with the log lines on stderr and with
        // the output of children that share the console.
        fflush(stdout);
    }
    return LogWriteText(message, 'O');
}

void LogQuietOtherThreads(void) {
    if (quietSet.load()) return;
    consoleOwner = 1;
    quietSet = 1;
}

int32_t LogSeparator(void) {
    return LogWriteText("-------------------------------------------------------",
                        levelSlots[levelDepth]);
}
