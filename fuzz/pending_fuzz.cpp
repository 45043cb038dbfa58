// Fuzz target: the input is the data of the list of operations waiting for
// the next reboot. Parsed, written back and parsed again it must give the
// same operations; stored as the list, an operation it holds is found
// pending, and withdrawing it leaves every other operation as it was, in
// order.
//
//   fuzz_pending -artifact_prefix=/tmp/ $PWD/corpus $PWD/fuzz/pending_seeds
#include "scratch.h"

#include "platform/win32.h"
#include "winsys/pending.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::vector<PendingOperation>& operations) {
    std::string data;
    for (const PendingOperation& operation : operations)
        data.append(operation.from).append(1, '\0').append(operation.to).append(1, '\0');
    data.push_back('\0');
    return data;
}

int SameOperations(const std::vector<PendingOperation>& a, const std::vector<PendingOperation>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].from != b[i].from || a[i].to != b[i].to) return 0;
    return 1;
}

void Store(const uint8_t* data, size_t size) {
    if (RegSetValueExA(FuzzSessionManager(), kFuzzPendingValue, 0, REG_MULTI_SZ, data,
                       (DWORD)size) != ERROR_SUCCESS)
        abort();
}

// The list as stored now; none when there is no list.
std::vector<PendingOperation> Stored() {
    std::string data;
    if (!FuzzPendingList(&data)) return {};
    return PendingParse(data.data(), data.size());
}

// `after` is `before` with exactly one operation left out.
int OneLeftOut(const std::vector<PendingOperation>& before,
               const std::vector<PendingOperation>& after) {
    if (after.size() + 1 != before.size()) return 0;
    size_t skipped = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        const PendingOperation& kept = before[i + skipped];
        if (kept.from == after[i].from && kept.to == after[i].to) continue;
        if (skipped++) return 0;
        --i;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<PendingOperation> operations = PendingParse((const char*)data, size);
    std::string encoded = Encode(operations);
    if (!SameOperations(PendingParse(encoded.data(), encoded.size()), operations)) abort();

    Store(data, size);
    for (const PendingOperation& operation : operations) {
        std::string from = PendingPathOf(operation.from), to = PendingPathOf(operation.to);
        const char* target = operation.to.empty() ? nullptr : to.c_str();
        int holds = PendingHolds(from.c_str(), target);
        if (holds < 0) abort();
        if (!holds) continue;
        if (PendingWithdraw(from.c_str(), target) != 1) abort();
        if (!OneLeftOut(operations, Stored())) abort();
        break;
    }
    return 0;
}
