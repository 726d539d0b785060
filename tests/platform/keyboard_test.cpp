// The key test: sees a waiting byte without taking it, and never blocks; the wait for a key
// sleeps until a key or the timeout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/keyboard.h"
#include "platform/time.h"

namespace zora6 {
namespace {

TEST(Keyboard, SeesAWaitingKeyWithoutReadingIt) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_FALSE(keyWaiting(ends[0])) << "nothing typed yet, and the test must not block";
    ASSERT_EQ(write(ends[1], "q", 1), 1);
    EXPECT_TRUE(keyWaiting(ends[0]));
    EXPECT_TRUE(keyWaiting(ends[0])) << "the key must stay waiting";
    char key = 0;
    ASSERT_EQ(read(ends[0], &key, 1), 1);
    EXPECT_EQ(key, 'q');
    EXPECT_FALSE(keyWaiting(ends[0]));
    close(ends[1]);
    close(ends[0]);
}

TEST(Keyboard, NoInputIsNoKey) {
    EXPECT_FALSE(keyWaiting(-1));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[1]); // the writer is gone: end of input, still no key
    EXPECT_FALSE(keyWaiting(ends[0]));
    close(ends[0]);
}

TEST(Keyboard, TheWaitEndsWhenAKeyArrives) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread typist([&] {
        sleepMillis(30);
        ASSERT_EQ(write(ends[1], "x", 1), 1);
    });
    const std::uint64_t start = monotonicMicros();
    EXPECT_TRUE(waitForKey(ends[0], 60000));
    const std::uint64_t waited = monotonicMicros() - start;
    typist.join();
    EXPECT_LT(waited, 30000000u) << "the key must end a 60 s wait";
    EXPECT_TRUE(keyWaiting(ends[0])) << "the wait reads nothing";
    close(ends[1]);
    close(ends[0]);
}

TEST(Keyboard, WithoutAKeyTheWaitSleepsTheWholeTimeout) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (int fd : {ends[0], -1}) {
        const std::uint64_t start = monotonicMicros();
        EXPECT_FALSE(waitForKey(fd, 30));
        EXPECT_GE(monotonicMicros() - start, 29000u) << "fd " << fd << ": no early wake-up";
    }
    EXPECT_FALSE(waitForKey(ends[0], 0)) << "0 ms does not block";
    close(ends[1]);
    close(ends[0]);
}

} // namespace
} // namespace zora6
