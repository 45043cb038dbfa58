// Named events: one exists exactly while a handle to it is open, and the
// NT family refuses a backslash beyond a Global\ or Local\ prefix.
#include "conform.h"

#include <stdio.h>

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
    CHECK(CloseHandle(held));
    CHECK(Exists(name));
    CHECK(CloseHandle(again));
    CHECK(!Exists(name));
    CHECK(!CloseHandle(again));
    // Created again after it ended: a new event, not an existing one.
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, name);
    CHECK(fresh != nullptr);
    CHECK(GetLastError() == 0);
    CloseHandle(fresh);
}

// Names are case-sensitive; Local\ is the plain name's namespace, and
// Global\ one of its own in every session but Windows XP's first.
CONFORM_CASE(EventNamesAreExactWithinTheirNamespace) {
    HANDLE plain = CreateEventA(nullptr, FALSE, FALSE, "FwConformServer_10");
    CHECK(plain != nullptr);
    CHECK(Exists("FwConformServer_10"));
    CHECK(!Exists("fwconformserver_10"));
    HANDLE global = CreateEventA(nullptr, FALSE, FALSE, "Global\\FwConformOther");
    CHECK(global != nullptr);
    CHECK(Exists("Global\\FwConformOther"));
    if (!ConformOlderFamily()) {
        CHECK(Exists("Local\\FwConformServer_10"));
        int shared = Exists("FwConformOther");
        if (shared) printf("  note: Global\\ and the session's names are one namespace here\n");
    }
    CloseHandle(plain);
    CloseHandle(global);
}

CONFORM_CASE(ABackslashBeyondTheNamespacePrefix) {
    for (const char* name :
         {"FwConform\\Path", "Global\\Fw\\Path", "Local\\Fw\\Path", "FwConform\\"}) {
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
