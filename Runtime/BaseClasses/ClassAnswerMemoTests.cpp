#include <gtest/gtest.h>
#include <vector>
#include "Runtime/BaseClasses/ClassAnswerMemo.h"

// Classes that share a slot, met alternately and again, each get their own
// answer, and a class is asked about again only after another took its slot.
TEST(ClassAnswerMemo, EachClassKeepsItsOwnAnswerAndIsAskedAgainOnlyAfterItsSlotWasTaken)
{
    ClassAnswerMemo<int> memo;
    std::vector<int> asked;
    auto answer = [&](int classID) {
        asked.push_back(classID);
        return classID * 10 + 1;
    };
    const struct
    {
        int classID;
        bool asks;
    } steps[] = {{1, true}, {1, false}, {4, true}, {1, false}, {9, true}, {9, false}, {1, true}, {4, false}, {-7, true}, {1, true}, {0, true}, {0, false}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.classID);
        const size_t before = asked.size();
        EXPECT_EQ(step.classID * 10 + 1, memo.Get(step.classID, answer));
        EXPECT_EQ(step.asks ? before + 1 : before, asked.size());
    }
}
