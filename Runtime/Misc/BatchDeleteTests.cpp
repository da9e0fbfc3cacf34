// Batch deletion: batches of at most 256 through the stream, unloaded IDs
// as null slots, a hierarchy-style batch that overflows into a new one, and
// every committed object freed once the thread is stopped.
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Misc/BatchDelete.h"

namespace
{
    // One pair per commit, in commit order: the capacity first, then the count. SetUp empties it,
    // so a test sees the batches it made itself and none from the test before.
    std::vector<std::pair<unsigned, unsigned> > s_Batches;
    void RecordBatch(unsigned capacity, unsigned count) { s_Batches.push_back(std::make_pair(capacity, count)); }

    std::vector<int> MakeObjects(int count)
    {
        std::vector<int> ids;
        for (int i = 0; i < count; i++)
            ids.push_back(Object::Produce(GameObject::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)->GetInstanceID());
        return ids;
    }

    class BatchDeleteTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            InitializeBatchDelete();
            s_Batches.clear();
            SetBatchDeleteCommitObserver(RecordBatch);
        }
        // Without this, commits made by later tests of the same program would still append to
        // s_Batches.
        void TearDown() override { SetBatchDeleteCommitObserver(nullptr); }
    };
}

TEST_F(BatchDeleteTest, SixHundredObjectsGoAsBatchesOf256And256And88)
{
    const std::vector<int> ids = MakeObjects(600);
    BatchDeleteObjectInternal(ids.data(), static_cast<int>(ids.size()));
    typedef std::pair<unsigned, unsigned> Batch;
    // 600 = 256 + 256 + 88. The last batch gets the capacity it needs, not a full 256.
    EXPECT_EQ(s_Batches, (std::vector<Batch>{Batch(256, 256), Batch(256, 256), Batch(88, 88)}));
    for (int id : ids)
        EXPECT_EQ(Object::IDToPointer(id), nullptr) << "step 1 unregistered it on the main thread";
}

TEST_F(BatchDeleteTest, UnloadedIDsLeaveNullSlotsAndNothingIsDoneForNoIDs)
{
    std::vector<int> ids = MakeObjects(3);
    // Put between the first and second object, so the gap falls inside the batch and not at its
    // end.
    ids.insert(ids.begin() + 1, 123456788);  // never loaded
    BatchDeleteObjectInternal(ids.data(), static_cast<int>(ids.size()));
    BatchDeleteObjectInternal(nullptr, 0);
    // A single commit shows that the call with no IDs submitted nothing. Its capacity of 4 still
    // includes the slot of the unknown ID.
    ASSERT_EQ(s_Batches.size(), 1u);
    EXPECT_EQ(s_Batches[0].first, 4u);
}

TEST_F(BatchDeleteTest, AFullBatchIsCommittedAndTheNextContinuesIn256Slots)
{
    const std::vector<int> ids = MakeObjects(300);
    BatchDelete batch;
    CreateBatchDelete(batch, 300);
    EXPECT_EQ(batch.capacity, 256u);
    for (int id : ids)
        AddToBatchDelete(batch, Object::IDToPointer(id));
    // 300 - 256 = 44 objects are left in the second batch. Its capacity is 256 all the same,
    // because AddToBatchDelete cannot know how many will follow.
    EXPECT_EQ(batch.count, 44u);
    CommitBatchDelete(batch);
    typedef std::pair<unsigned, unsigned> Batch;
    EXPECT_EQ(s_Batches, (std::vector<Batch>{Batch(256, 256), Batch(256, 44)}));
}

TEST_F(BatchDeleteTest, StoppingTheThreadFreesEverythingCommittedBeforeIt)
{
    const std::vector<int> ids = MakeObjects(1000);
    BatchDeleteObjectInternal(ids.data(), static_cast<int>(ids.size()));
    CleanupBatchDelete();
    EXPECT_FALSE(IsBatchDeleteRunning());
    EXPECT_FALSE(HasBatchDeleteObjects());
    // Leaves the thread running again, as SetUp left it, for whatever runs after this test.
    InitializeBatchDelete();
}
