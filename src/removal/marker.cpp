// The removal lock marker: made, noted, read back and let go through one
// handle held without sharing.
#include "removal/marker.h"

#include "platform/win32.h"

#include "platform/lock.h"
#include "support/pathsyntax.h"

#include <string.h>

namespace {

const char kSuffix[] = ".lock";
const DWORD kMaxMarker = 64 * 1024;

// The held marker. The console handler's thread may let it go while the
// main thread notes a line.
PlatformLock markerLock;
HANDLE markerHandle = INVALID_HANDLE_VALUE;
std::string markerPath;

int WriteAll(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    return WriteFile(handle, text.data(), (DWORD)text.size(), &written, nullptr) &&
           written == text.size() && FlushFileBuffers(handle);
}

// A text on one line of its own: no line end may split it.
int FitsOneLine(const char* text) {
    return text && !strpbrk(text, "\r\n");
}

// The marker's text from where the handle stands; 0 when a read failed
// (GetLastError says why): what was read before it is not the whole marker.
int ReadAll(HANDLE handle, std::string* text) {
    text->clear();
    char buffer[4096];
    DWORD read = 0;
    while (text->size() < kMaxMarker) {
        if (!ReadFile(handle, buffer, sizeof buffer, &read, nullptr)) return 0;
        if (read == 0) break;
        text->append(buffer, read);
    }
    return 1;
}

// A read held up for a moment is tried again, from a fresh open.
const int kReadAttempts = 5;
const DWORD kReadRetryMilliseconds = 100;

} // namespace

// Only whole lines count: a last line without its end was cut short.
void MarkerParse(const std::string& text, MarkerRecord* record) {
    size_t at = 0;
    int first = 1;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            record->journalDir = line;
            first = 0;
            continue;
        }
        size_t blank = line.find(' ');
        std::string word = line.substr(0, blank);
        std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (word == "scratch") record->scratchDir = value;
        if (word == "patch") record->patch = value;
        if (word == "key") record->addRemoveKey = value;
        if (word == "restart") record->restart = value == "1";
        if (word == "journal") {
            record->journalOpen = value == "open";
            record->journalClosed = value == "closed";
        }
        if (word == "done") record->done = 1;
    }
}

namespace {

int OpenResult(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return MarkerNone;
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) return MarkerBusy;
    return MarkerError;
}

HANDLE OpenUnshared(const char* path, DWORD disposition) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// Absolute from the start: a maintenance script's run moves the current
// directory, and the console handler may let the marker go meanwhile.
int MarkerPathOf(const char* manifestPath, std::string* out) {
    if (!manifestPath || !*manifestPath) return 0;
    char absolute[MAX_PATH];
    if (!PathAbsolute(manifestPath, absolute, sizeof absolute)) return 0;
    *out = std::string(absolute) + kSuffix;
    return out->size() < MAX_PATH;
}

int MarkerTakeDead(const char* manifestPath, MarkerRecord* record, DWORD* error) {
    std::string path;
    if (!MarkerPathOf(manifestPath, &path)) return MarkerError;
    PlatformLockHold hold(markerLock);
    if (markerHandle != INVALID_HANDLE_VALUE) return MarkerError;
    DWORD readError = 0;
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        if (attempt > 1) Sleep(kReadRetryMilliseconds);
        HANDLE handle = OpenUnshared(path.c_str(), OPEN_EXISTING);
        if (handle == INVALID_HANDLE_VALUE) return OpenResult(GetLastError());
        std::string text;
        if (!ReadAll(handle, &text)) {
            readError = GetLastError();
            CloseHandle(handle);
            continue;
        }
        *record = MarkerRecord();
        MarkerParse(text, record);
        markerHandle = handle;
        markerPath = path;
        return MarkerHeldHere;
    }
    if (error) *error = readError;
    return MarkerUnreadable;
}

int MarkerCreate(const char* manifestPath, const char* journalDir, const char* scratchDir) {
    std::string path;
    if (!MarkerPathOf(manifestPath, &path) || !FitsOneLine(journalDir) || !FitsOneLine(scratchDir))
        return MarkerError;
    PlatformLockHold hold(markerLock);
    if (markerHandle != INVALID_HANDLE_VALUE) return MarkerError;
    HANDLE handle = OpenUnshared(path.c_str(), CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? MarkerBusy
                                                                           : OpenResult(error);
    }
    markerHandle = handle;
    markerPath = path;
    if (WriteAll(handle, std::string(journalDir) + "\r\nscratch " + scratchDir + "\r\n"))
        return MarkerHeldHere;
    // A marker that does not name its journal would send recovery nowhere.
    CloseHandle(handle);
    DeleteFileA(path.c_str());
    markerHandle = INVALID_HANDLE_VALUE;
    return MarkerError;
}

int MarkerNote(const char* word, const char* text) {
    PlatformLockHold hold(markerLock);
    if (markerHandle == INVALID_HANDLE_VALUE) return 1;
    if (!FitsOneLine(word) || !FitsOneLine(text ? text : "")) return 0;
    std::string line = std::string(word) + (text ? std::string(" ") + text : "") + "\r\n";
    return WriteAll(markerHandle, line);
}

void MarkerRelease(int remove) {
    PlatformLockHold hold(markerLock);
    if (markerHandle == INVALID_HANDLE_VALUE) return;
    if (remove) WriteAll(markerHandle, "done\r\n");
    CloseHandle(markerHandle);
    markerHandle = INVALID_HANDLE_VALUE;
    // Held by a run that opened it in between: that run deletes it. A
    // scanner's glance fails one deletion only: try once more, or the next
    // run deletes the finished marker.
    if (remove && !DeleteFileA(markerPath.c_str())) DeleteFileA(markerPath.c_str());
}

int MarkerIsHeld(void) {
    PlatformLockHold hold(markerLock);
    return markerHandle != INVALID_HANDLE_VALUE;
}
