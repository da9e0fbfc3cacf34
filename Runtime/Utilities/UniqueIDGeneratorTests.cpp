// Unique small IDs: slot reuse with its counter, stale IDs, the free list
// after destroy-all, and a second destroy of the same slot.
#include "Runtime/Utilities/UniqueIDGenerator.h"
#include <gtest/gtest.h>
#include <set>

TEST(UniqueIDGenerator, ReusedSlotsCountUpAndStaleIDsAreRecognised)
{
    UniqueIDGenerator ids(kMemDefault);
    const UniqueSmallID a = ids.CreateID(), b = ids.CreateID(), c = ids.CreateID();
    EXPECT_EQ(0x01000001u, a);
    EXPECT_EQ(0x01000002u, b);
    EXPECT_EQ(0x01000003u, c);
    EXPECT_TRUE(ids.Exists(b));

    ids.DestroyID(b);
    EXPECT_FALSE(ids.Exists(b));
    const UniqueSmallID again = ids.CreateID();
    EXPECT_EQ(0x02000002u, again);
    EXPECT_FALSE(ids.Exists(b));
    EXPECT_TRUE(ids.Exists(again));
    EXPECT_TRUE(ids.Exists(a));
    EXPECT_FALSE(ids.Exists(0));
    EXPECT_FALSE(ids.Exists(0x01000099u));

    // The counter wraps from 255 to 0 and keeps the index.
    UniqueSmallID id = again;
    for (int i = 0; i < 254; i++)
    {
        ids.DestroyID(id);
        id = ids.CreateID();
    }
    EXPECT_EQ(0x00000002u, id);
    EXPECT_TRUE(ids.Exists(id));
}

TEST(UniqueIDGenerator, FreedSlotsAreTakenLastFreedFirst)
{
    UniqueIDGenerator ids(kMemDefault);
    for (int i = 0; i < 5; i++)
        ids.CreatePureIndex();
    ids.DestroyPureIndex(2);
    ids.DestroyPureIndex(4);
    EXPECT_EQ(4u, ids.CreatePureIndex());
    EXPECT_EQ(2u, ids.CreatePureIndex());
    EXPECT_EQ(6u, ids.CreatePureIndex());

    // A second destroy of one slot must not hand it out twice.
    ids.DestroyPureIndex(3);
    ids.DestroyPureIndex(3);
    ids.DestroyPureIndex(0);
    ids.DestroyPureIndex(1000);
    std::set<uint32_t> handedOut;
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(handedOut.insert(ids.CreatePureIndex()).second);

    ids.DestroyAllIndices();
    std::set<uint32_t> afterReset;
    for (size_t i = 1; i < ids.GetSlotCount(); i++)
        EXPECT_TRUE(afterReset.insert(ids.CreatePureIndex()).second);
    EXPECT_EQ(ids.GetSlotCount() - 1, afterReset.size());
    EXPECT_EQ(0u, afterReset.count(0));
    ids.Cleanup();
    EXPECT_EQ(0u, ids.GetSlotCount());
}
