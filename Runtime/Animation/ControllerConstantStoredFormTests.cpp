// Old stored forms of the controller constant's lower levels, read through
// the type-tree reader: states of version 1 and 2 (no cycle offset of
// their own; leaves naming clips by identifier through a leaf-info table)
// and blend-tree nodes of version 1 (thresholds on the node), in both byte
// orders, against the current versions that ignore the old fields.
#include <gtest/gtest.h>
#include <new>
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/StateMachine.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

using namespace anivora;
using namespace anivora::statemachine;
using anivora::animation::BlendTreeConstant;
using anivora::animation::BlendTreeNodeConstant;

namespace
{
    // A state as the old writers stored it: the current fields, then the
    // leaf infos (one per motion set).
    struct OldState
    {
        // Gives the current type's name, so the tree declared from this old form is named like the
        // type it is read into.
        static const char* GetTypeString() { return "StateConstant"; }
        StateConstant* state = nullptr;
        LeafInfoTable* leafs = nullptr;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            state->Transfer(transfer);
            // The table only lends its array and count: they are written as a field of the state
            // itself, behind the current fields.
            TransferOffsetPtr(leafs->m_Array, leafs->m_Count, "m_LeafInfoArray", transfer);
        }
    };

    // A node as version 1 stored it: the thresholds after the current fields.
    struct OldNode
    {
        static const char* GetTypeString() { return "BlendTreeNodeConstant"; }
        BlendTreeNodeConstant* node = nullptr;
        animation::Blend1dDataConstant* thresholds = nullptr;
        template<class TransferFunction>
        void Transfer(TransferFunction& transfer)
        {
            node->Transfer(transfer);
            // Written at node level, beside the node's own 1D data and not inside it.
            TransferOffsetPtr(thresholds->m_ChildThresholdArray, thresholds->m_ChildCount, "m_ChildThresholdArray", transfer);
        }
    };

    // Writes the old form in the chosen byte order, declares a tree from that same form and reads
    // the bytes back as the current type. The bytes don't depend on the version, so differences
    // between versions come from the reader alone.
    template<class Old, class T>
    bool ReadOld(Old& old, T& value, memory::Allocator& allocator, int16_t version, bool swap)
    {
        dynamic_array<uint8_t> bytes = swap ? WriteToBytes<true>(old) : WriteToBytes<false>(old);
        TypeTree tree(kMemTempAlloc);
        test::DeclareTree(old, tree);
        // Only the root is given the old version; nested types keep what DeclareTree gave them.
        tree.GetMutableNode(tree.Root()).m_Version = version;
        return test::ReadTypeCheckedBytes(bytes, tree, swap, value, allocator);
    }

    // Builds the old state for the first test and lends its allocator to both; the tests free no
    // block singly.
    class ControllerConstantOldForms : public testing::Test
    {
    protected:
        // One blend tree of three leaves naming clips 1000, 2000, 3000;
        // entry 0 lists 1000 and 2000 from 0, entry 1 lists 2000 from 5.
        OldState MakeOldState()
        {
            BlendTreeNodeConstant* nodes[3];
            const uint32_t ids[3] = {1000, 2000, 3000};
            for (int i = 0; i < 3; i++)
                nodes[i] = animation::CreateBlendTreeNodeConstant(ids[i], 1.0F, false, 0.0F, m_Allocator);
            BlendTreeConstant* tree = animation::CreateBlendTreeConstant(nodes, 3, m_Allocator);
            BlendTreeConstant* trees[1] = {tree};
            OldState old;
            old.state = CreateStateConstant(nullptr, 0, 1.0F, true, true, trees, 1, 1, 2, 3, 0, false, false, m_Allocator);
            // Not zero, so that a version 1 read that drops it can be told from one that keeps it.
            old.state->m_CycleOffset = 0.7F;
            old.leafs = m_Allocator.Construct<LeafInfoTable>(4);
            // Allocate gives raw bytes, so each entry is constructed in place before its fields
            // are used.
            LeafInfoConstant* entries = static_cast<LeafInfoConstant*>(m_Allocator.Allocate(2 * sizeof(LeafInfoConstant), 4));
            new (&entries[0]) LeafInfoConstant();
            new (&entries[1]) LeafInfoConstant();
            // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
            // this function returns one.
            EXPECT_TRUE(old.leafs->m_Array.Set(entries));
            old.leafs->m_Count = 2;
            uint32_t* first = m_Allocator.ConstructArray<uint32_t>(2, 0u, 4);
            first[0] = 1000;
            first[1] = 2000;
            uint32_t* second = m_Allocator.ConstructArray<uint32_t>(1, 2000u, 4);
            EXPECT_TRUE(entries[0].m_IDArray.Set(first));
            entries[0].m_IDCount = 2;
            EXPECT_TRUE(entries[1].m_IDArray.Set(second));
            entries[1].m_IDCount = 1;
            // An identifier's leaf index is this offset plus its position in the list, so 2000
            // stands for 0 + 1 = 1 in entry 0 and for 5 + 0 = 5 here.
            entries[1].m_IndexOffset = 5;
            return old;
        }
        static uint32_t LeafClip(const StateConstant& state, uint32_t node) { return state.m_BlendTreeConstantArray[0]->m_NodeArray[node]->m_ClipID; }

        memory::ChainedAllocator m_Allocator;
    };
}

// The same stored state is read as versions 1, 2 and 3. Below 3 the clip identifiers are replaced
// by leaf indices from the table, and version 1 also loses its cycle offset; version 3 keeps both
// as stored, although the leaf table is still in the bytes.
TEST_F(ControllerConstantOldForms, OldStatesTakeLeafIndicesAndVersionOneDropsTheCycleOffset)
{
    struct Case
    {
        int16_t version;
        bool swap;
        uint32_t clips[3];
        float cycleOffset;
    };
    // 2000 is listed twice: the later entry wins. 3000 is not listed.
    const Case cases[] = {
        {1, false, {0, 5, 3000}, 0.0F}, {1, true, {0, 5, 3000}, 0.0F},
        {2, false, {0, 5, 3000}, 0.7F}, {2, true, {0, 5, 3000}, 0.7F},
        {3, false, {1000, 2000, 3000}, 0.7F}, {3, true, {1000, 2000, 3000}, 0.7F},
    };
    for (const Case& c : cases)
    {
        OldState old = MakeOldState();
        // A fresh target for each case, so no value left by an earlier read can satisfy the
        // checks.
        StateConstant* back = m_Allocator.Construct<StateConstant>(8);
        ASSERT_TRUE(ReadOld(old, *back, m_Allocator, c.version, c.swap)) << c.version << " " << c.swap;
        EXPECT_FLOAT_EQ(c.cycleOffset, back->m_CycleOffset) << c.version;
        // Fatal, because LeafClip indexes the first blend tree without a check.
        ASSERT_EQ(1u, back->m_BlendTreeConstantCount);
        for (uint32_t n = 0; n < 3; n++)
            EXPECT_EQ(c.clips[n], LeafClip(*back, n)) << "version " << c.version << " node " << n << " swap " << c.swap;
        // The identifiers given to CreateStateConstant come through unchanged in every version.
        EXPECT_EQ(1u, back->m_NameID);
        EXPECT_EQ(3u, back->m_FullPathID);
    }
}

// A node carrying thresholds at its own level is read as version 1 and as version 2, in both byte
// orders. Version 1 has to move them into m_Blend1dData; version 2 has to leave that data empty.
TEST_F(ControllerConstantOldForms, AVersionOneNodeMovesItsThresholdsIntoTheOneDimensionalData)
{
    for (const int16_t version : {int16_t(1), int16_t(2)})
        for (const bool swap : {false, true})
        {
            OldNode old;
            old.node = animation::CreateBlendTreeNodeConstant(0xFFFFFFFFu, 1.0F, false, 0.0F, m_Allocator);
            // Serves only as a holder for the array and count that OldNode writes; it is never
            // attached to the node, whose own 1D data therefore has no thresholds.
            old.thresholds = m_Allocator.Construct<animation::Blend1dDataConstant>(4);
            // The array starts as three zeros, so the stored thresholds are 0, 0.5 and 1.
            float* values = m_Allocator.ConstructArray<float>(3, 0.0F, 4);
            values[1] = 0.5F;
            values[2] = 1.0F;
            ASSERT_TRUE(old.thresholds->m_ChildThresholdArray.Set(values));
            old.thresholds->m_ChildCount = 3;
            BlendTreeNodeConstant* back = m_Allocator.Construct<BlendTreeNodeConstant>(8);
            ASSERT_TRUE(ReadOld(old, *back, m_Allocator, version, swap)) << version;
            // Checked for both versions, since both branches below follow this pointer.
            ASSERT_FALSE(back->m_Blend1dData.IsNull()) << "every stored node holds its 1D data";
            if (version == 1)
            {
                // Fatal, so that the three thresholds are not indexed when fewer came back.
                ASSERT_EQ(3u, back->m_Blend1dData->m_ChildCount) << swap;
                // Exact comparison works here: 0, 0.5 and 1 have exact binary float values, and
                // swapping bytes there and back doesn't round.
                EXPECT_EQ(0.0F, back->m_Blend1dData->m_ChildThresholdArray[0]);
                EXPECT_EQ(0.5F, back->m_Blend1dData->m_ChildThresholdArray[1]);
                EXPECT_EQ(1.0F, back->m_Blend1dData->m_ChildThresholdArray[2]);
            }
            else
                EXPECT_EQ(0u, back->m_Blend1dData->m_ChildCount) << "version 2 ignores the node-level field";
        }
}
