// The view-ID allocator: batch numbering on a server (ID 0 never handed
// out), how many batches a player asks for, and who owns an ID on a server
// and on a client.
#include <gtest/gtest.h>
#include "Runtime/Network/NetworkViewIDAllocator.h"
#include "Runtime/Network/NetworkTestSupport.h"

TEST(NetworkViewIDAllocator, AServersFirstBatchStartsAtOneAndTheNextBatchFollows)
{
    NetworkViewIDAllocator allocator;
    allocator.Clear(50, 100, 0, -1);
    // Nothing has been fed yet, so the allocator has no range to take from.
    EXPECT_EQ(NetworkViewID::GetUnassigned(), allocator.AllocateViewID());
    allocator.FeedAvailableBatchOnServer(allocator.AllocateBatch(0));
    allocator.FeedAvailableBatchOnServer(allocator.AllocateBatch(0));
    // Batch 0 gives 1 to 49 and batch 1 gives 50 to 99, so the loop crosses the border and uses up
    // both.
    for (uint32_t expected = 1; expected < 100; expected++)
        ASSERT_EQ(NetworkTest::AllocatedID(expected), allocator.AllocateViewID()) << expected;
    EXPECT_EQ(NetworkViewID::GetUnassigned(), allocator.AllocateViewID());
}

TEST(NetworkViewIDAllocator, APlayerAsksForAsManyBatchesAsItsMinimumNeeds)
{
    NetworkViewIDAllocator allocator;
    allocator.Clear(50, 100, 0, 3);
    // With no IDs and no requests the whole minimum is missing: (100 - 0 - 1) / 50 + 1 = 2.
    EXPECT_EQ(2, allocator.ShouldRequestMoreBatches());
    allocator.AddRequestedBatches(1);
    // Feeding a batch does not lower the outstanding count, so the one request still counts in
    // full.
    allocator.FeedAvailableBatchOnClient(4);
    for (int i = 0; i < 20; i++)
        allocator.AllocateViewID();
    // One request outstanding (50) and 30 IDs left: (100 - 80 - 1) / 50 + 1.
    EXPECT_EQ(1, allocator.ShouldRequestMoreBatches());
    // The 80 IDs counted now equal the minimum, which is enough.
    allocator.SetMinimumAvailableViewIDs(80);
    EXPECT_EQ(0, allocator.ShouldRequestMoreBatches());
}

TEST(NetworkViewIDAllocator, OwnersAreTheBatchOwnersOnAServerAndThisPlayerOrTheServerOnAClient)
{
    NetworkViewIDAllocator server;
    server.Clear(50, 100, 0, -1);
    server.AllocateBatch(0);
    server.AllocateBatch(7);
    // The batch is the ID divided by 50: 10 falls in batch 0, 60 in batch 1, and 100 in batch 2,
    // which was never allocated.
    EXPECT_EQ(0, server.FindOwner(NetworkTest::AllocatedID(10)));
    EXPECT_EQ(7, server.FindOwner(NetworkTest::AllocatedID(60)));
    EXPECT_EQ(-1, server.FindOwner(NetworkTest::AllocatedID(100)));
    NetworkViewID scene;
    scene.SetSceneID(3);
    EXPECT_EQ(0, server.FindOwner(scene));

    NetworkViewIDAllocator client;
    client.Clear(50, 100, 0, 3);
    client.FeedAvailableBatchOnClient(2);
    // 120 / 50 is the received batch 2; 60 / 50 is batch 1.
    EXPECT_EQ(3, client.FindOwner(NetworkTest::AllocatedID(120)));
    EXPECT_EQ(0, client.FindOwner(NetworkTest::AllocatedID(60))) << "a batch it never received is the server's";
}
