#include "cli/interrupt.h"
#include "platform/win32.h"
#include "support/testenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

void SaysExitProcessingRan(void) {
    const char text[] = "exit processing ran\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
}

// The handler ends the run from its own thread while the main thread may
// still read the process's state: exit() would run the static destructors
// (the journal's state among them) under it. Streams are still flushed.
TEST(ConsoleInterruptDeathTest, EndsWithMinusOneFlushedAndWithoutExitProcessing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again in a directory of its
    // own: it takes the parent's path from the environment.
    if (!getenv("FW_TEST_KEPT")) setenv("FW_TEST_KEPT", (TestWorkDir() + "/kept.bin").c_str(), 1);
    std::string kept = getenv("FW_TEST_KEPT");
    EXPECT_EXIT(
        {
            FILE* file = RuntimeFopen(kept.c_str(), "wb");
            if (!file) _exit(3);
            fwrite("buffered", 1, 8, file); // left in the stream's buffer
            atexit(SaysExitProcessingRan);
            ConsoleInterruptHandler(CTRL_C_EVENT);
            _exit(4); // not reached
        },
        ::testing::ExitedWithCode(255), ::testing::Not(::testing::HasSubstr("exit processing")));
    EXPECT_EQ(TestReadFile(kept), "buffered");
}

} // namespace
