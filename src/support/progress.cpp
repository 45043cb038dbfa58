// Progress on the console: the line is drawn at most ten times a second,
// after the first second of a piece of work, and cleared at its end, so
// that what is printed next starts on a clean line.
#include "support/progress.h"

#include "platform/win32.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

namespace {

constexpr DWORD kQuiet = 1000; // ms of work before the line is shown
constexpr DWORD kRedraw = 100; // ms between two drawings
constexpr int kLineWidth = 79; // a console line, without wrapping
constexpr size_t kTextSize = 256;

struct Progress {
    char label[kTextSize] = "";
    char what[kTextSize] = "";
    char verb[32] = "written";
    uint64_t files = 0, bytes = 0, doneFiles = 0, doneBytes = 0;
    DWORD start = 0, drawn = 0;
    bool active = false, shown = false, labelled = false;
};

Progress State;
int Console = -1;

struct Wait {
    char what[kTextSize];
    int seconds;
    DWORD start;
    std::atomic<int> stop{0};
    HANDLE thread = nullptr;
    bool shown = false;
};

Wait Waiting;

void Draw(const char* text) {
    // Padded to the width of the line, so that a shorter text covers a longer one.
    fprintf(stderr, "\r%-*.*s\r", kLineWidth, kLineWidth, text);
    fflush(stderr);
}

void Clear() {
    fprintf(stderr, "\r%*s\r", kLineWidth, "");
    fflush(stderr);
}

double Megabytes(uint64_t bytes) {
    return (double)bytes / (1024.0 * 1024.0);
}

void Show(bool force) {
    DWORD now = GetTickCount();
    if (now - State.start < kQuiet || (!force && State.shown && now - State.drawn < kRedraw))
        return;
    char line[2 * kTextSize + 128];
    snprintf(line, sizeof line, "%s%s%s: %llu of %llu files, %.1f of %.1f MB %s", State.label,
             State.label[0] && State.what[0] ? " " : "", State.what,
             (unsigned long long)State.doneFiles, (unsigned long long)State.files,
             Megabytes(State.doneBytes), Megabytes(State.bytes), State.verb);
    Draw(line);
    State.drawn = now;
    State.shown = true;
}

DWORD WINAPI Tick(LPVOID) {
    while (!Waiting.stop.load()) {
        DWORD elapsed = GetTickCount() - Waiting.start;
        if (elapsed >= kQuiet) {
            long left = (long)Waiting.seconds - (long)(elapsed / 1000);
            char line[kTextSize + 64];
            snprintf(line, sizeof line, "waiting for %s to stop: %ld s left", Waiting.what,
                     left > 0 ? left : 0);
            Draw(line);
            Waiting.shown = true;
        }
        Sleep(250);
    }
    return 0;
}

void Copy(char* to, const char* text) {
    snprintf(to, kTextSize, "%s", text ? text : "");
}

} // namespace

int ProgressConsole(void) {
    if (Console < 0) {
        DWORD mode = 0;
        Console = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) ? 1 : 0;
    }
    return Console;
}

void ProgressLabel(const char* label, const char* verb) {
    // A step is timed from its label, over all the pieces of work it holds.
    Copy(State.label, label);
    snprintf(State.verb, sizeof State.verb, "%s", verb ? verb : "written");
    State.start = GetTickCount();
    State.labelled = true;
}

void ProgressBegin(const char* what, uint64_t files, uint64_t bytes) {
    if (!ProgressConsole()) return;
    const char* name = what ? what : "";
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    Copy(State.what, name);
    State.files = files;
    State.bytes = bytes;
    State.doneFiles = State.doneBytes = 0;
    if (!State.labelled) State.start = GetTickCount();
    State.active = true;
    State.shown = false;
}

void ProgressAdvance(uint64_t bytes) {
    if (!State.active) return;
    ++State.doneFiles;
    State.doneBytes += bytes;
    Show(false);
}

void ProgressEnd(void) {
    if (!State.active) return;
    State.active = false;
    if (State.shown) Clear();
    State.shown = false;
}

void ProgressWaitBegin(const char* what, int seconds) {
    if (!ProgressConsole() || Waiting.thread) return;
    Copy(Waiting.what, what);
    Waiting.seconds = seconds;
    Waiting.start = GetTickCount();
    Waiting.stop.store(0);
    Waiting.shown = false;
    DWORD id;
    Waiting.thread = CreateThread(nullptr, 0, Tick, nullptr, 0, &id);
}

void ProgressWaitEnd(void) {
    if (!Waiting.thread) return;
    Waiting.stop.store(1);
    WaitForSingleObject(Waiting.thread, INFINITE);
    CloseHandle(Waiting.thread);
    Waiting.thread = nullptr;
    if (Waiting.shown) Clear();
}
