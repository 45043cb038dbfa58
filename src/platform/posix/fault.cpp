// The fault switch (see fault.h).
#include "platform/posix/fault.h"

#include "platform/posix/durable.h"
#include "platform/posix/syscalls.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

enum Action { kFail, kCrash, kPowerLoss, kInterrupt, kPass };

struct FaultRule {
    int call;
    char subject[256];
    unsigned long nth;  // 0: every matching call
    int andLater;       // with nth: that call and every later one
    unsigned long seen; // matching calls so far
    Action action;
    DWORD error;
    int armedBy; // -1, or the rule whose first hit starts this one's count
    int hit;     // this rule has acted on a call
};

// The allocation row is asked from inside malloc, where the table may not
// exist yet and must not be made: these two say whether to ask it at all.
std::atomic<bool> allocRuleArmed{false};
std::atomic<unsigned long> allocCalls{0};
thread_local int inAllocCheck = 0;

constexpr int kMaxRules = 32;

struct FaultTable {
    std::mutex lock;
    FaultRule rules[kMaxRules];
    std::atomic<int> count{0}; // read without the lock: most runs have no rule
    std::atomic<bool> powerLoss{false};
    std::atomic<unsigned long> calls[SimCallCount] = {};
    std::atomic<bool> anyHit{false};                        // some rule has acted
    std::atomic<unsigned long> afterHit[SimCallCount] = {}; // calls since then
    char census[4096] = "";
};

FaultTable& Table() {
    static FaultTable* table = new FaultTable; // never destroyed: threads may outlive exit
    return *table;
}

// The name is a slice of the list and not null-terminated, so lengths are compared before bytes.
// The result is the number SimFaultCheck takes as `call`; -1 means the name is unknown.
int CallIndex(const char* begin, const char* end) {
    size_t n = (size_t)(end - begin);
    for (int i = 0; i < SimCallCount; ++i)
        if (strlen(kSimCallNames[i]) == n && memcmp(kSimCallNames[i], begin, n) == 0) return i;
    return -1;
}

bool Equals(const char* begin, const char* end, const char* word) {
    return (size_t)(end - begin) == strlen(word) && memcmp(begin, word, (size_t)(end - begin)) == 0;
}

// The action after '=': an error number other than 0, crash or powerloss.
bool ParseAction(const char* begin, const char* end, FaultRule* rule) {
    if (Equals(begin, end, "crash")) {
        rule->action = kCrash;
        return true;
    }
    if (Equals(begin, end, "powerloss")) {
        rule->action = kPowerLoss;
        return true;
    }
    if (Equals(begin, end, "interrupt")) {
        rule->action = kInterrupt;
        return true;
    }
    if (Equals(begin, end, "pass")) {
        rule->action = kPass;
        return true;
    }
    char* stop = nullptr;
    errno = 0;
    unsigned long error = strtoul(begin, &stop, 0);
    rule->action = kFail;
    rule->error = (DWORD)error;
    return begin < end && (*begin >= '0' && *begin <= '9') && stop == end && errno == 0 &&
           error != 0 && error <= 0xFFFFFFFFul;
}

// Parses one [>]NAME[:SUBJECT][@N[+]]=ACTION entry; `previous` is the index
// of the entry before it (-1 for the first), which a '>' waits for.
bool ParseRule(const char* begin, const char* end, int previous, FaultRule* rule) {
    memset(rule, 0, sizeof *rule);
    rule->armedBy = -1;
    if (begin < end && *begin == '>') {
        if (previous < 0) return false;
        rule->armedBy = previous;
        ++begin;
    }
    const char* equals = (const char*)memrchr(begin, '=', (size_t)(end - begin));
    if (!equals || !ParseAction(equals + 1, end, rule)) return false;

    const char* headEnd = equals;
    const char* at = (const char*)memrchr(begin, '@', (size_t)(equals - begin));
    if (at) {
        const char* n = at + 1;
        char* stop = nullptr;
        if (!(*n >= '0' && *n <= '9')) return false;
        rule->nth = strtoul(n, &stop, 10);
        if (rule->nth == 0) return false;
        if (*stop == '+') {
            rule->andLater = 1;
            ++stop;
        }
        if (stop != equals) return false;
        headEnd = at;
    }
    const char* colon = (const char*)memchr(begin, ':', (size_t)(headEnd - begin));
    const char* nameEnd = colon ? colon : headEnd;
    rule->call = CallIndex(begin, nameEnd);
    if (rule->call < 0) return false;
    if (!colon) return true;
    size_t length = (size_t)(headEnd - colon - 1);
    if (length >= sizeof rule->subject) return false;
    memcpy(rule->subject, colon + 1, length);
    rule->subject[length] = '\0';
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Parses the whole list into the table; on failure the table is empty and
// `bad` (when given) holds the entry that was refused.
bool ParseList(FaultTable& table, const char* list, std::string* bad) {
    table.count.store(0);
    table.powerLoss.store(false);
    table.anyHit.store(false);
    allocRuleArmed.store(false);
    int count = 0;
    bool powerLoss = false, alloc = false;
    for (const char* p = list ? list : ""; *p;) {
        const char* end = p + strcspn(p, ";\n");
        const char* last = end;
        while (p < last && IsBlank(*p))
            ++p;
        while (last > p && IsBlank(last[-1]))
            --last;
        if (last > p) {
            if (count == kMaxRules || !ParseRule(p, last, count - 1, &table.rules[count])) {
                if (bad) bad->assign(p, last);
                return false;
            }
            powerLoss |= table.rules[count].action == kPowerLoss;
            alloc |= table.rules[count].call == SimCall_alloc;
            ++count;
        }
        p = *end ? end + 1 : end;
    }
    table.powerLoss.store(powerLoss);
    table.count.store(count);
    allocRuleArmed.store(alloc);
    return true;
}

[[noreturn]] void Crash() {
    // SIGKILL skips the atexit handlers, so a crashed process adds nothing to the census.
    kill(getpid(), SIGKILL); // as kill -9: no handler, no exit processing
    _exit(137);
}

bool Matches(FaultTable& table, FaultRule& rule, int call, const char* subject) {
    if (rule.call != call) return false;
    if (rule.armedBy >= 0 && !table.rules[rule.armedBy].hit) return false;
    if (rule.subject[0] && (!subject || !strstr(subject, rule.subject))) return false;
    ++rule.seen;
    return rule.nth == 0 || rule.seen == rule.nth || (rule.andLater && rule.seen > rule.nth);
}

// ---- the call census ----

void WriteCensus() {
    FaultTable& table = Table();
    inAllocCheck = 1; // the census's own allocations are neither counted nor failed
    table.calls[SimCall_alloc].store(allocCalls.load(std::memory_order_relaxed));
    std::string text;
    for (int i = 0; i < SimCallCount; ++i) {
        unsigned long count = table.calls[i].load(std::memory_order_relaxed);
        if (!count) continue;
        text += program_invocation_short_name;
        text += ' ';
        text += kSimCallNames[i];
        text += ' ';
        text += std::to_string(count);
        text += '\n';
    }
    for (int i = 0; i < SimCallCount; ++i) {
        unsigned long count = table.afterHit[i].load(std::memory_order_relaxed);
        if (!count) continue;
        text += program_invocation_short_name;
        text += " >";
        text += kSimCallNames[i];
        text += ' ';
        text += std::to_string(count);
        text += '\n';
    }
    if (text.empty()) return;
    // One write with O_APPEND: lines of processes ending together never mix.
    int fd = open(table.census, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

// The verdict on one allocation: 0 to proceed, else its rule's error.
[[maybe_unused]] DWORD AllocCheck() {
    if (inAllocCheck) return 0;
    allocCalls.fetch_add(1, std::memory_order_relaxed);
    if (!allocRuleArmed.load(std::memory_order_acquire)) return 0;
    inAllocCheck = 1;
    DWORD error = SimFaultCheck(SimCall_alloc, nullptr);
    inAllocCheck = 0;
    return error;
}

// Reads the environment as the process starts, so a bad list ends it
// before it has done anything.
struct FromEnvironment {
    FromEnvironment() {
        FaultTable& table = Table();
        const char* census = getenv("FIXWRIGHT_CALL_COUNTS");
        // A path too long for the buffer is ignored, and no census is written.
        if (census && *census && strlen(census) < sizeof table.census) {
            strcpy(table.census, census);
            atexit(WriteCensus);
        }
        std::string bad;
        if (!ParseList(table, getenv("FIXWRIGHT_FAULTS"), &bad)) {
            std::string line = std::string(program_invocation_short_name) +
                               ": FIXWRIGHT_FAULTS: cannot apply '" + bad +
                               "' (see fwmachine faults)\n";
            ssize_t ignored = write(2, line.data(), line.size());
            (void)ignored;
            // _exit runs no atexit handlers, so the census registered above is not written.
            _exit(2);
        }
    }
};

const FromEnvironment kFromEnvironment;

} // namespace

DWORD SimFaultCheck(int call, const char* subject) {
    FaultTable& table = Table();
    table.calls[call].fetch_add(1, std::memory_order_relaxed);
    if (table.count.load(std::memory_order_acquire) == 0) return 0;
    if (table.anyHit.load(std::memory_order_relaxed))
        table.afterHit[call].fetch_add(1, std::memory_order_relaxed);
    Action action = kFail;
    DWORD error = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        int count = table.count.load();
        for (int i = 0; i < count && !error && action == kFail; ++i) {
            FaultRule& rule = table.rules[i];
            if (!Matches(table, rule, call, subject)) continue;
            rule.hit = 1;
            table.anyHit.store(true, std::memory_order_relaxed);
            action = rule.action;
            error = rule.error;
        }
    }
    if (action == kPass) return 0;
    if (action == kInterrupt) {
        // As a Ctrl-C typed at this moment: the console's thread takes it
        // (console.cpp) while this call goes on.
        kill(getpid(), SIGINT);
        return 0;
    }
    if (action == kPowerLoss) SimDurableLoseUnflushed();
    if (action != kFail) Crash();
    return error;
}

int SimFaultSet(const char* list) {
    FaultTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Replaces the whole list and restarts its counts; 0 means an entry was refused and no rule is
    // left.
    return ParseList(table, list, nullptr) ? 1 : 0;
}

void SimFaultClear(void) {
    SimFaultSet(nullptr);
}

void SimFaultCensusWrite(void) {
    if (Table().census[0]) WriteCensus();
}

int SimFaultPowerLossArmed(void) {
    return Table().powerLoss.load(std::memory_order_relaxed) ? 1 : 0;
}

// ---- the allocation row ----
//
// malloc is replaced in the simulated machine's programs so that the `alloc`
// row can fail the N-th allocation: the program's own and, through the C++
// runtime's operator new (which then calls the program's new handler), the
// standard library's. The memory itself comes from the C library's
// allocator, whose free, calloc and realloc stay as they are. Builds with a
// sanitizer keep the sanitizer's allocator (and the row then never fails).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define FW_NO_ALLOC_HOOK 1
#endif
#endif
#ifndef FW_NO_ALLOC_HOOK
#define FW_ALLOC_HOOKED 1
extern "C" void* __libc_malloc(size_t size);

extern "C" void* malloc(size_t size) noexcept {
    if (DWORD error = AllocCheck()) {
        errno = (int)error;
        return nullptr;
    }
    return __libc_malloc(size);
}
#endif
#endif

int SimFaultAllocHooked(void) {
#ifdef FW_ALLOC_HOOKED
    return 1;
#else
    return 0;
#endif
}
