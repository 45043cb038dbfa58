// The fault switch (see fault.h).
#include "platform/posix/fault.h"

#include <mutex>
#include <stdlib.h>
#include <string.h>

namespace {

struct FaultRule {
    char call[64];
    char subject[256];
    unsigned long nth;  // 0: every matching call
    int andLater;       // with nth: that call and every later one
    unsigned long seen; // matching calls so far
    DWORD error;
};

constexpr int kMaxRules = 32;

struct FaultTable {
    std::mutex lock;
    FaultRule rules[kMaxRules];
    int count = 0;
    bool loaded = false;
};

FaultTable& Table() {
    static FaultTable table;
    return table;
}

int CopyField(char* out, size_t size, const char* begin, const char* end) {
    size_t n = (size_t)(end - begin);
    if (n >= size) return 0;
    memcpy(out, begin, n);
    out[n] = '\0';
    return 1;
}

// Parses one NAME[:SUBJECT][@N[+]]=ERROR entry.
int ParseRule(const char* begin, const char* end, FaultRule* rule) {
    memset(rule, 0, sizeof *rule);
    const char* equals = nullptr;
    for (const char* p = end; p > begin; --p) {
        if (p[-1] == '=') {
            equals = p - 1;
            break;
        }
    }
    if (!equals) return 0;
    char* stop = nullptr;
    rule->error = (DWORD)strtoul(equals + 1, &stop, 0);
    if (stop != end || stop == equals + 1) return 0;

    const char* head_end = equals;
    const char* at = nullptr;
    for (const char* p = equals; p > begin; --p) {
        if (p[-1] == '@') {
            at = p - 1;
            break;
        }
    }
    if (at) {
        const char* n = at + 1;
        rule->nth = strtoul(n, &stop, 10);
        if (stop == n || rule->nth == 0) return 0;
        if (*stop == '+') {
            rule->andLater = 1;
            ++stop;
        }
        if (stop != equals) return 0;
        head_end = at;
    }
    const char* colon = (const char*)memchr(begin, ':', (size_t)(head_end - begin));
    if (colon) {
        return CopyField(rule->call, sizeof rule->call, begin, colon) &&
               CopyField(rule->subject, sizeof rule->subject, colon + 1, head_end) &&
               rule->call[0];
    }
    return CopyField(rule->call, sizeof rule->call, begin, head_end) && rule->call[0];
}

int ParseList(FaultTable& table, const char* list) {
    table.count = 0;
    if (!list) return 1;
    const char* p = list;
    while (*p) {
        const char* end = p + strcspn(p, ";\n");
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
        const char* trimmed = end;
        while (trimmed > p && (trimmed[-1] == ' ' || trimmed[-1] == '\t' || trimmed[-1] == '\r'))
            --trimmed;
        if (trimmed > p) {
            if (table.count == kMaxRules || !ParseRule(p, trimmed, &table.rules[table.count])) {
                table.count = 0;
                return 0;
            }
            ++table.count;
        }
        p = *end ? end + 1 : end;
    }
    return 1;
}

} // namespace

DWORD SimFaultCheck(const char* call, const char* subject) {
    FaultTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.loaded) {
        table.loaded = true;
        ParseList(table, getenv("FIXWRIGHT_FAULTS"));
    }
    for (int i = 0; i < table.count; ++i) {
        FaultRule& rule = table.rules[i];
        if (strcmp(rule.call, call) != 0) continue;
        if (rule.subject[0] && (!subject || !strstr(subject, rule.subject))) continue;
        ++rule.seen;
        if (rule.nth == 0 || rule.seen == rule.nth || (rule.andLater && rule.seen > rule.nth))
            return rule.error;
    }
    return 0;
}

int SimFaultSet(const char* list) {
    FaultTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.loaded = true;
    return ParseList(table, list);
}

void SimFaultClear(void) { SimFaultSet(nullptr); }
