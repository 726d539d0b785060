// The key test: sees a waiting byte without taking it, and never blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/keyboard.h"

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

} // namespace
} // namespace zora6
