// Named events: one exists exactly while a handle to it is open, and the
// NT family refuses a backslash beyond a Global\ or Local\ prefix.
#include "conform.h"

namespace {

int Exists(const char* name) {
    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (!event) return 0;
    CloseHandle(event);
    return 1;
}

} // namespace

CONFORM_CASE(ANamedEventExistsWhileAHandleIsOpen) {
    const char* name = "FwConformHeld";
    SetLastError(0);
    CHECK(!Exists(name));
    CHECK_ERROR(ERROR_FILE_NOT_FOUND);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, name);
    CHECK(held != nullptr);
    CHECK(GetLastError() == 0);
    CHECK(Exists(name));
    HANDLE again = CreateEventA(nullptr, TRUE, FALSE, name);
    CHECK(again != nullptr);
    CHECK_ERROR(ERROR_ALREADY_EXISTS);
    CloseHandle(again);
    CHECK(Exists(name));
    CloseHandle(held);
    CHECK(!Exists(name));
}

CONFORM_CASE(ABackslashBeyondTheNamespacePrefix) {
    for (const char* name : {"FwConform\\Path", "Global\\Fw\\Path", "Local\\Fw\\Path"}) {
        SetLastError(0);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
        if (ConformOlderFamily()) {
            // The older family has no namespaces: any name is a name.
            // Wine keeps the NT family's namespaces when it reports an
            // older version.
            TODO_WINE(event != nullptr);
        } else {
            CHECK(event == nullptr);
            CHECK_ERROR(ERROR_PATH_NOT_FOUND);
            CHECK(!Exists(name));
            CHECK_ERROR(ERROR_PATH_NOT_FOUND);
        }
        if (event) CloseHandle(event);
    }
    if (ConformOlderFamily()) return;
    // Local\ is the session's own namespace: the plain name.
    HANDLE local = CreateEventA(nullptr, TRUE, FALSE, "Local\\FwConformLocal");
    CHECK(local != nullptr);
    CHECK(Exists("FwConformLocal"));
    CloseHandle(local);
}
