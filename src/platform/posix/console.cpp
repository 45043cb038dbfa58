// Console control events of the simulated machine.
//
// Windows calls console control handlers on a thread of its own. Here the
// first registration blocks SIGINT, SIGQUIT, SIGHUP and SIGTERM in the
// registering thread (the main thread, before any other thread exists) and
// starts one thread that takes them with sigwait and calls the handlers,
// most recently registered first, until one returns TRUE:
//
//   SIGINT  CTRL_C_EVENT        SIGQUIT CTRL_BREAK_EVENT
//   SIGHUP  CTRL_CLOSE_EVENT    SIGTERM CTRL_SHUTDOWN_EVENT
//
// When no handler takes the event, the process ends as it would have
// without any handler: the signal is raised again with its default
// disposition, so the parent sees a death by that signal (a simulated
// parent reads STATUS_CONTROL_C_EXIT, as Windows reports such an end).
//
// A close or shutdown event ends the process whatever its handlers do, as
// Windows ends it: once they return, or when they are still running after
// kCloseLimitMilliseconds (a Sleep of the machine, so FIXWRIGHT_SLEEP_SCALE
// shortens it), the process dies of the event's signal. Ctrl-C and Break
// have no limit.
//
// SetConsoleCtrlHandler(NULL, TRUE) makes Ctrl-C (SIGINT) ignored: no
// handler is called for it until SetConsoleCtrlHandler(NULL, FALSE).
// Children get an empty signal mask and default dispositions (process.cpp).
#include "platform/posix/syscalls.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

struct ConsoleState {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool started = false;
    bool ignoreCtrlC = false;
};

ConsoleState& Console() {
    static ConsoleState* state = new ConsoleState; // never destroyed: its thread outlives exit
    return *state;
}

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
}

DWORD EventOf(int signal) {
    switch (signal) {
    case SIGINT:
        return CTRL_C_EVENT;
    case SIGQUIT:
        return CTRL_BREAK_EVENT;
    case SIGHUP:
        return CTRL_CLOSE_EVENT;
    default:
        return CTRL_SHUTDOWN_EVENT;
    }
}

// True when some handler took the event.
bool Dispatch(int signal) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        ConsoleState& state = Console();
        std::lock_guard<std::mutex> guard(state.lock);
        if (signal == SIGINT && state.ignoreCtrlC) return true;
        handlers = state.handlers; // a handler may register or remove handlers
    }
    DWORD event = EventOf(signal);
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        if ((*it)(event)) return true;
    return false;
}

// How long Windows lets the handlers of a close event run.
const DWORD kCloseLimitMilliseconds = 5000;

bool EndsTheProcess(int signal) {
    return signal == SIGHUP || signal == SIGTERM;
}

[[noreturn]] void EndByDefault(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal); // not reached: every one of these signals ends the process
}

// Ends the process when the handlers of a close event overrun their time.
void StartCloseLimit(int signal) {
    std::thread([signal]() {
        Sleep(kCloseLimitMilliseconds);
        EndByDefault(signal);
    }).detach();
}

void* HandlerThread(void*) {
    sigset_t set = ConsoleSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (EndsTheProcess(signal)) {
            StartCloseLimit(signal);
            Dispatch(signal);
            EndByDefault(signal);
        }
        if (!Dispatch(signal)) EndByDefault(signal);
    }
    return nullptr;
}

// Called with the state locked.
bool StartHandlerThread(ConsoleState& state) {
    if (state.started) return true;
    sigset_t set = ConsoleSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, HandlerThread, nullptr);
    pthread_attr_destroy(&attributes);
    if (error) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    state.started = true;
    return true;
}

} // namespace

BOOL SimSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    ConsoleState& state = Console();
    std::lock_guard<std::mutex> guard(state.lock);
    if (add && !StartHandlerThread(state)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (!handler) {
        state.ignoreCtrlC = add != FALSE;
        return TRUE;
    }
    if (add) {
        state.handlers.push_back(handler);
        return TRUE;
    }
    for (auto it = state.handlers.rbegin(); it != state.handlers.rend(); ++it) {
        if (*it == handler) {
            state.handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
