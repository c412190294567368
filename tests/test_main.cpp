#include <gtest/gtest.h>

// The engine's log lines are dropped unless a test captures them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
