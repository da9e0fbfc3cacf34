#include <gtest/gtest.h>

// One main for every test executable, so start-up that all areas share can be
// added in one place.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
