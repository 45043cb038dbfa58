// The platform lock keeps a critical section's promises: the holder may
// enter again (the journal's nested changes rely on it), and another thread
// gets it only once every entry has been left.
#include "platform/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

PlatformLock lock;

// 1 when another thread could take the lock at this moment.
int FreeForAnotherThread() {
    int taken = 0;
    std::thread other([&] {
        taken = PlatformLockTry(&lock);
        if (taken) PlatformLockLeave(&lock);
    });
    other.join();
    return taken;
}

TEST(PlatformLock, TheHolderEntersAgainAndOthersWaitUntilEveryEntryIsLeft) {
    PlatformLockEnter(&lock);
    {
        PlatformLockHold nested(lock);
        EXPECT_FALSE(FreeForAnotherThread());
    }
    EXPECT_FALSE(FreeForAnotherThread());
    PlatformLockLeave(&lock);
    EXPECT_TRUE(FreeForAnotherThread());
}

TEST(PlatformLock, AWaitingThreadGetsTheLockWhenItIsLeft) {
    std::atomic<int> entered{0};
    PlatformLockEnter(&lock);
    std::thread waiter([&] {
        PlatformLockHold hold(lock);
        entered = 1;
    });
    for (int i = 0; i < 50 && !entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(0, entered.load());
    PlatformLockLeave(&lock);
    waiter.join();
    EXPECT_EQ(1, entered.load());
}

} // namespace
