// The playable graph on its own (no managed code): connecting and its
// refusals with their logged texts, the pooled port lists moving between
// buckets, weights, deferred release and the handles that outlive it, the
// graph walk with its visiting rules and topology hash, and the walks over
// graphs no recursion could take (a cycle, a chain of 100,000).
#include <gtest/gtest.h>
#include <cmath>
#include "Runtime/Director/Core/DirectorTestSupport.h"
#include "Runtime/Director/Core/RecursivePlayableTraverser.h"
#include "Testing/LogCapture.h"

namespace
{
    // Adds nothing to DirectorFixture; deriving from it only gives these tests a suite name of
    // their own.
    class PlayableGraphTest : public DirectorFixture
    {
    };

    // Compares whole lines, so "freed:a" does not count a longer line that merely begins with it.
    // The log keeps growing until it is cleared, so a test that wants only its later lines clears
    // it first.
    int CountLog(const std::string& line)
    {
        int n = 0;
        for (const std::string& entry : DirectorLog())
            n += entry == line ? 1 : 0;
        return n;
    }

    // Walks from the root with the prepare visitor, as a controller does.
    uint64_t Walk(Playable* root, bool* allMultithreadable = nullptr)
    {
        FrameData frame;
        RecursivePlayableTraverser traverser(&Playable::PrepareFrameVisitor, true);
        // The null parent marks the start of a walk and makes Traverse reset the hash and the
        // multithreading flag. The weight of 1 leaves the product of the port weights unscaled and
        // is positive, so the root itself is visited.
        traverser.Traverse(frame, root, nullptr, nullptr, 0, nullptr, 1.0f);
        if (allMultithreadable != nullptr)
            *allMultithreadable = traverser.allMultithreadable;
        return traverser.topologyHash;
    }
}

TEST_F(PlayableGraphTest, ConnectingIntoNullOrThePlayerMarkerSucceedsAndChangesNothing)
{
    Playable* source = MakePlayable();
    // Both list entries need the same static type for the braced list to deduce, hence the cast of
    // nullptr.
    for (Playable* destination : {static_cast<Playable*>(nullptr), PlayerMarker()})
    {
        EXPECT_TRUE(Playable::Connect(source, destination, 0, -1));
        EXPECT_EQ(nullptr, source->GetOutputConnection(0)) << "the source's output stays empty";
    }
    Release(source);
}

TEST_F(PlayableGraphTest, AnOutputAlreadyConnectedIsRefusedAndNeitherSideChanges)
{
    Playable* source = MakePlayable();
    Playable* first = MakePlayable();
    Playable* second = MakePlayable();
    // An input port of -1 appends a new port to the destination; 0 and up name an existing one.
    ASSERT_TRUE(Playable::Connect(source, first, 0, -1));
    // Capturing begins after the good connection, so the count below covers the refused one alone.
    LogCapture capture;
    EXPECT_FALSE(Playable::Connect(source, second, 0, -1));
    EXPECT_EQ(1u, CountText(capture.Text(), "Cannot connect output 0, it is already connected, the tree topology will be invalid. Disconnect it first"));
    EXPECT_EQ(first, source->GetOutputConnection(0));
    // No port was appended to the second playable, so the refusal has to come before the input
    // side is touched.
    EXPECT_EQ(0, second->GetInputCount());
    // A port holding the player marker is free to take a playable.
    Playable* bound = MakePlayable();
    ASSERT_TRUE(Playable::Connect(PlayerMarker(), bound, 0, -1));
    ASSERT_TRUE(Playable::Connect(bound, PlayerMarker(), 0, -1));
    Playable::Disconnect(first, 0);
    EXPECT_EQ(nullptr, source->GetOutputConnection(0)) << "disconnecting empties the source's output";
    for (Playable* p : {source, first, second, bound})
        Release(p);
}

TEST_F(PlayableGraphTest, BadPortsLogTheirTextsFromThePlayableSourceAndLeaveTheGraphAlone)
{
    Playable* source = MakePlayable();
    Playable* destination = MakePlayable();
    ASSERT_TRUE(Playable::Connect(nullptr, destination, 0, -1));  // one empty input port
    struct Case { const char* what; int sourcePort; int disconnectPort; const char* text; };
    // The source port picks the operation: -1 means the row tests Disconnect with its second
    // number, any other value means it tests Connect. The 0 in the second column of the first two
    // rows is therefore unused.
    const Case cases[] = {
        {"output port past the end", 1, 0, "attempting to explicitely set an output connection to a non-existing port"},
        {"output port below -1", -2, 0, "attempting to explicitely set an output connection to a non-existing port"},
        {"input port past the end", -1, 1, "Attempt to disconnect invalid input (1)"},
        {"negative input port", -1, -1, "Attempt to disconnect invalid input (-1)"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row keeps the text of one case out of the count of the next.
        LogCapture capture;
        if (c.sourcePort != -1)
            EXPECT_FALSE(Playable::Connect(source, destination, c.sourcePort, 0)) << c.what;
        else
            Playable::Disconnect(destination, c.disconnectPort);
        EXPECT_EQ(1u, CountText(capture.Text(), c.text)) << c.what << ": " << capture.Text();
        // The path is matched without its extension, so the check holds whichever Playable source
        // file does the logging.
        EXPECT_NE(std::string::npos, capture.Text().find("Runtime/Director/Core/Playable")) << c.what;
        // The rows share one pair of playables. An extra port or a leftover output from one row
        // would upset those after it, so both sides are checked every time.
        EXPECT_EQ(1, destination->GetInputCount()) << c.what;
        EXPECT_EQ(nullptr, source->GetOutputConnection(0)) << c.what;
    }
    Release(source);
    Release(destination);
}

TEST_F(PlayableGraphTest, ARefusedInputPortUndoesTheOutputHalfOfTheConnection)
{
    Playable* source = MakePlayable();
    Playable* destination = MakePlayable();
    // Fills input port 0 with the player marker, which the last case then tries to replace. An
    // ordinary playable in a port can be pushed out, but the marker cannot.
    ASSERT_TRUE(Playable::Connect(PlayerMarker(), destination, 0, -1));
    struct Case { const char* what; int port; };
    // Only -1 asks for an append, so -3 is refused like any bad index, and 5 is past the single
    // port.
    for (const Case& c : {Case{"past the end", 5}, Case{"below -1", -3}, Case{"holding the player marker", 0}})
    {
        EXPECT_FALSE(Playable::Connect(source, destination, 0, c.port)) << c.what;
        // The output must read empty again after the failure; had it kept the destination, a later
        // Connect from this port would be refused as already connected.
        EXPECT_EQ(nullptr, source->GetOutputConnection(0)) << c.what;
        EXPECT_EQ(PlayerMarker(), destination->GetInputConnection(0)) << c.what;
    }
    Release(source);
    Release(destination);
}

TEST_F(PlayableGraphTest, AppendingMovesThePortsUpABucketAndPastTheLastBucketDoublesTheList)
{
    Playable* mixer = MakePlayable();
    std::vector<Playable*> inputs;
    // Input count after which each capacity holds: the 4th input moves to
    // bucket 1 (8), the 8th to 16, ..., and the 64th doubles bucket 4 to 128.
    struct Step { int count; int bucket; size_t capacity; };
    // A list moves on as soon as it is full, not when it would overflow: 3 inputs sit in a
    // capacity of 4, but the 4th already asks for 8. In the same way 63 still fit the 64 of bucket
    // 4, and the 64th makes it 128. The counts must rise, since the loop below only ever adds
    // inputs.
    const Step steps[] = {{3, 0, 4}, {4, 1, 8}, {7, 1, 8}, {8, 2, 16}, {16, 3, 32}, {32, 4, 64}, {63, 4, 64}, {64, 4, 128}};
    const ConnectionList* bucketFour = nullptr;
    for (const Step& step : steps)
    {
        while (mixer->GetInputCount() < step.count)
        {
            inputs.push_back(MakePlayable());
            ASSERT_TRUE(Playable::Connect(inputs.back(), mixer, 0, -1));
        }
        // Fetched anew for every step, because a move to another bucket gives the mixer a
        // different list object; a reference kept from an earlier step would name a list already
        // handed back.
        const ConnectionList& list = mixer->GetConnections();
        EXPECT_EQ(step.bucket, list.bucket) << step.count;
        EXPECT_EQ(step.capacity, list.inputs.capacity()) << step.count;
        // Only a lower bound for the outputs, while the capacity of the inputs is pinned exactly.
        EXPECT_GE(list.outputs.capacity(), step.capacity) << step.count;
        // First set at 32 inputs. The steps at 63 and 64 must then find the same address, which
        // shows that the last bucket grows its list in place instead of swapping it.
        if (step.bucket == 4 && bucketFour == nullptr)
            bucketFour = &list;
        EXPECT_TRUE(step.bucket < 4 || &list == bucketFour) << "bucket 4 keeps its list";
    }
    for (int i = 0; i < mixer->GetInputCount(); i++)
    {
        EXPECT_EQ(1.0f, mixer->GetInputWeight(i)) << "appended ports weigh 1";
        EXPECT_EQ(inputs[static_cast<size_t>(i)], mixer->GetInputConnection(i)) << "ports kept their order across the moves";
    }
    // The 64 inputs and the mixer hold one list each, which makes 65. A list not returned during
    // one of the four bucket moves would raise the number.
    EXPECT_EQ(65, DirectorManager::m_ConnectionPool.NumInFlightConnections()) << "one list per playable, the old ones returned";
    for (Playable* p : inputs)
        Release(p);
    Release(mixer);
    EXPECT_EQ(0, DirectorManager::m_ConnectionPool.NumInFlightConnections());
}

TEST_F(PlayableGraphTest, APlayablePushedOutOfAPortNoLongerFeedsIt)
{
    Playable* destination = MakePlayable();
    Playable* first = MakePlayable();
    Playable* second = MakePlayable();
    Playable* other = MakePlayable();
    ASSERT_TRUE(Playable::Connect(first, destination, 0, -1));
    // The first pass pushes out the first playable with the second, and the next pass pushes out
    // the second with null, so both must end with an empty output.
    for (Playable* replacement : {second, static_cast<Playable*>(nullptr)})
    {
        ASSERT_TRUE(Playable::Connect(replacement, destination, 0, 0));
        EXPECT_EQ(replacement, destination->GetInputConnection(0));
    }
    EXPECT_EQ(nullptr, first->GetOutputConnection(0));
    EXPECT_EQ(nullptr, second->GetOutputConnection(0));
    // Succeeds only if the push really cleared the output, since a connected output is refused.
    EXPECT_TRUE(Playable::Connect(first, other, 0, -1)) << "free to feed another";
    // Released, the destination leaves no output pointing at it.
    Release(destination);
    // Releasing the destination must clear only outputs that point at it; the newer link from the
    // first playable to the other one has to survive.
    EXPECT_EQ(other, first->GetOutputConnection(0));
    for (Playable* p : {first, second, other})
        Release(p);
}

TEST_F(PlayableGraphTest, WeightsOfMissingPortsReadAsMinusOneAndBadWeightsAreIgnored)
{
    Playable* mixer = MakePlayable();
    Playable* input = MakePlayable();
    ASSERT_TRUE(Playable::Connect(input, mixer, 0, -1));
    mixer->SetInputWeight(0, 0.25f);
    // Each of these must leave 0.25 in place. NaN needs its own entry because every ordered
    // comparison with it is false, so a plain "weight < 0" test would let it through.
    for (float bad : {-0.5f, NAN, -INFINITY})
        mixer->SetInputWeight(0, bad);
    // Port 1 does not exist, and setting its weight must not create it; the loop below reads it
    // back as missing.
    mixer->SetInputWeight(1, 0.5f);
    EXPECT_EQ(0.25f, mixer->GetInputWeight(0));
    // Minus one can stand for a missing port because negative weights are never stored, while 0 is
    // a legitimate weight.
    for (int missing : {-1, 1, 100})
        EXPECT_EQ(-1.0f, mixer->GetInputWeight(missing)) << missing;
    EXPECT_EQ(0, mixer->IndexOfInput(input));
    EXPECT_EQ(-1, mixer->IndexOfInput(mixer));
    Release(input);
    Release(mixer);
}

TEST_F(PlayableGraphTest, DisconnectingADeleteOnDisconnectSourceReleasesItAndItsInputsOnce)
{
    RecordingPlayable* root = MakeRecording("root");
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    RecordingPlayable* kept = MakeRecording("kept");
    // Builds b into a into port 0 of the root, with the kept playable in port 1 as the neighbour
    // that must stay alive.
    ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(b, a, 0, -1));
    ASSERT_TRUE(Playable::Connect(kept, root, 0, -1));
    // Only a carries the flag; b is released because it feeds a, not through a flag of its own.
    Playable::SetPlayableDeleteOnDisconnect(a, true);
    Playable::Disconnect(root, 0);
    EXPECT_TRUE(a->IsScheduledForDestruction());
    EXPECT_TRUE(b->IsScheduledForDestruction()) << "the upstream graph goes along";
    EXPECT_FALSE(kept->IsScheduledForDestruction());
    // These questions have to be asked before DestroyPendingPlayables, which frees a and b;
    // afterwards only the log can tell what happened to them.
    EXPECT_FALSE(DirectorManager::CanScheduleForDestruction(a));
    DirectorManager::ScheduleForDestruction(a);  // a second time: queued once
    DirectorManager::DestroyPendingPlayables();
    // Exactly one line shows that the second scheduling above did not lead to a second release.
    EXPECT_EQ(1, CountLog("freed:a"));
    EXPECT_EQ(1, CountLog("freed:b"));
    EXPECT_EQ(2, root->GetInputCount()) << "the port stays, empty";
    EXPECT_EQ(nullptr, root->GetInputConnection(0));
    Release(kept);
    Release(root);
}

TEST_F(PlayableGraphTest, ClearingInputsEmptiesThePortsAndOptionallyReleasesTheUpstreamGraph)
{
    for (bool destroy : {false, true})
    {
        DirectorLog().clear();
        RecordingPlayable* root = MakeRecording("root");
        RecordingPlayable* a = MakeRecording("a");
        RecordingPlayable* b = MakeRecording("b");
        ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
        // Four empty ports bring the root to 5 inputs, past the move at the 4th, so its list is in
        // bucket 1. Without them both forms would end in bucket 0 and the bucket check below could
        // not tell them apart.
        for (int i = 1; i < 5; i++)
            ASSERT_TRUE(Playable::Connect(nullptr, root, 0, -1));
        ASSERT_TRUE(Playable::Connect(b, a, 0, -1));
        // The plain call relies on the default argument, so that the default is tested as well as
        // the explicit true.
        if (destroy)
            root->ClearInputs(true);
        else
            root->ClearInputs();
        EXPECT_EQ(0, root->GetInputCount()) << destroy;
        EXPECT_EQ(nullptr, a->GetOutputConnection(0)) << destroy;
        EXPECT_EQ(destroy ? 1 : 0, root->GetConnections().bucket) << "the plain form starts over in bucket 0";
        EXPECT_EQ(1, root->GetOutputCount()) << "the output port stays (it could never be connected again without)";
        // Without the destroy flag the upstream playables are only cut loose and remain the
        // caller's to release.
        EXPECT_EQ(destroy, a->IsScheduledForDestruction());
        EXPECT_EQ(destroy, b->IsScheduledForDestruction());
        DirectorManager::DestroyPendingPlayables();
        // With destroy set, a and b were freed one line up and must not be touched again.
        // Otherwise a still has b as its input, and releasing a takes b with it.
        if (!destroy)
            Release(a);  // b goes along
        Release(root);
        EXPECT_EQ(0, DirectorManager::m_ConnectionPool.NumInFlightConnections());
    }
}

TEST_F(PlayableGraphTest, HandlesStartAtVersionElevenAndTurnInvalidWhenThePlayableIsReleased)
{
    Playable* first = MakePlayable();
    const HPlayable handle = first->Handle();
    // The arithmetic is 10 at creation plus 1 for the first free, which gives 11.
    EXPECT_EQ(11u, handle.version) << "128 nodes made at version 10 and freed once";
    EXPECT_TRUE(handle.IsValid());
    EXPECT_EQ(first, handle.node->target);
    EXPECT_EQ(handle.node, first->Handle().node) << "one node per playable";
    EXPECT_FALSE(HPlayable::Null.IsValid());
    EXPECT_EQ(10u, HPlayable::Null.version);
    EXPECT_FALSE(HPlayable().IsValid());
    Release(first);
    EXPECT_FALSE(handle.IsValid()) << "a released playable's handle is stale";
    // Reading through the old handle works here because the node stays in memory after its
    // playable is gone; only its target is cleared.
    EXPECT_EQ(nullptr, handle.node->target);
    // The node serves the next playable; the old handle stays stale.
    Playable* next = MakePlayable();
    const HPlayable nextHandle = next->Handle();
    // Both handles now share one node, so the version alone tells the stale one from the valid
    // one.
    EXPECT_EQ(handle.node, nextHandle.node);
    EXPECT_TRUE(nextHandle.IsValid());
    EXPECT_FALSE(handle.IsValid());
    Release(next);
}

TEST_F(PlayableGraphTest, UniqueIdsCountFromOne)
{
    // The counter has to start fresh for this test, since an id drawn earlier would shift both
    // numbers.
    EXPECT_EQ(1, GetDirectorManager().GenerateUniqueId());
    EXPECT_EQ(2, GetDirectorManager().GenerateUniqueId());
}

// ---- The pool

TEST_F(PlayableGraphTest, ADryBucketIsRefilledOncePerFrameByItsCreatedCount)
{
    DirectorManager::ConnectionPool& pool = DirectorManager::m_ConnectionPool;
    std::vector<Playable*> made;
    // Each new playable takes one list from bucket 0. The pool has none ready, so it creates all
    // three on demand and notes a grow request.
    for (int i = 0; i < 3; i++)
        made.push_back(MakePlayable());
    EXPECT_EQ(3, pool.GetCreatedCount(0));
    EXPECT_TRUE(pool.HasGrowRequest());
    pool.GrowEmptyBuckets();
    EXPECT_FALSE(pool.HasGrowRequest());
    // The bucket had created 3 lists and a factor of 1 adds as many again: 3 + 3 = 6, of which 3
    // are in use and 3 are spare.
    EXPECT_EQ(6, pool.GetCreatedCount(0)) << "growth factor 1: doubled";
    EXPECT_EQ(0, pool.GetCreatedCount(1)) << "a bucket never used is left alone";
    for (int i = 0; i < 3; i++)
        made.push_back(MakePlayable());
    EXPECT_EQ(6, pool.GetCreatedCount(0)) << "the refill served them";
    // All 6 lists are now in use, yet no request is pending: taking the last spare does not ask
    // for growth, only finding the bucket empty does.
    EXPECT_FALSE(pool.HasGrowRequest());
    pool.GrowEmptyBuckets();
    EXPECT_EQ(6, pool.GetCreatedCount(0)) << "no request, no growth";
    EXPECT_EQ(6, pool.GetInFlightCount(0));
    for (Playable* p : made)
        Release(p);
    EXPECT_EQ(0, pool.NumInFlightConnections());
}

TEST_F(PlayableGraphTest, WiringOnAWarmPoolCreatesNoLists)
{
    DirectorManager::ConnectionPool& pool = DirectorManager::m_ConnectionPool;
    Playable* mixer = MakePlayable();
    std::vector<Playable*> inputs;
    for (int i = 0; i < 10; i++)
        inputs.push_back(MakePlayable());
    auto wire = [&] {
        // ASSERT_TRUE returns from the enclosing function, so the lambda must return void, and a
        // failure ends this round of wiring but not the test.
        for (Playable* input : inputs)
            ASSERT_TRUE(Playable::Connect(input, mixer, 0, -1));
        // Clearing also empties the outputs of the inputs, without which the next round would be
        // refused at its first connection. The mixer goes back to bucket 0 and so climbs through
        // the same buckets again each round: 4 inputs to bucket 1, 8 to bucket 2.
        mixer->ClearInputs();
    };
    // One round before counting makes the pool create the lists that the later rounds then reuse.
    wire();
    pool.GrowEmptyBuckets();
    int created = 0;
    for (int b = 0; b < DirectorManager::ConnectionPool::kBucketCount; b++)
        created += pool.GetCreatedCount(b);
    for (int round = 0; round < 5; round++)
        wire();
    // Summed over all buckets, so a list created in any of them during the five rounds would show.
    int after = 0;
    for (int b = 0; b < DirectorManager::ConnectionPool::kBucketCount; b++)
        after += pool.GetCreatedCount(b);
    EXPECT_EQ(created, after);
    for (Playable* p : inputs)
        Release(p);
    Release(mixer);
}

// ---- The walk

TEST_F(PlayableGraphTest, TheTopologyHashMixesEveryPortByItsPlace)
{
    Playable* root = MakePlayable();
    Playable* a = MakePlayable();
    Playable* b = MakePlayable();
    // The hash mixes ports only and never the root itself, so with no ports it keeps its starting
    // value of 0.
    EXPECT_EQ(0u, Walk(root)) << "a root without inputs";
    ASSERT_TRUE(Playable::Connect(a, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(nullptr, root, 0, -1));
    ASSERT_TRUE(Playable::Connect(b, root, 0, -1));
    const uint64_t hash = Walk(root);
    // The full pointer times the constant, rotated by the one-based port;
    // the empty port 2 adds nothing but counts.
    auto rotl = [](uint64_t v, int r) { return (v << r) | (v >> (64 - r)); };
    const uint64_t k = 0x106689D45497FDB5ull;
    // Worked out by hand instead of through PortHash, so the formula itself is pinned. a sits in
    // port 1 and b in port 3, hence the rotations by 1 and 3; had the empty port not counted, b
    // would be rotated by 2.
    const uint64_t expected = rotl(uint64_t(reinterpret_cast<uintptr_t>(a)) * k, 1) ^ rotl(uint64_t(reinterpret_cast<uintptr_t>(b)) * k, 3);
    EXPECT_EQ(expected, hash);
    EXPECT_EQ(hash, Walk(root)) << "the same graph, the same hash";
    // Replacing an input by the same playable keeps the hash; swapping two changes it.
    Playable::Disconnect(root, 0);
    ASSERT_TRUE(Playable::Connect(a, root, 0, 0));
    EXPECT_EQ(hash, Walk(root));
    // Both ports are emptied first because a and b each have a single output, which must be free
    // before it can feed the other port. Connect takes zero-based ports, so 0 and 2 here are ports
    // 1 and 3 of the hash.
    Playable::Disconnect(root, 0);
    Playable::Disconnect(root, 2);
    ASSERT_TRUE(Playable::Connect(b, root, 0, 0));
    ASSERT_TRUE(Playable::Connect(a, root, 0, 2));
    EXPECT_NE(hash, Walk(root));
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Two playables whose addresses share the low 32 bits still hash apart.
    const uintptr_t low = 0x1000, high = low | (uintptr_t(1) << 32);
    // The two addresses are made up and must never be dereferenced; PortHash uses only their bits.
    EXPECT_NE(RecursivePlayableTraverser::PortHash(reinterpret_cast<Playable*>(low), 1),
              RecursivePlayableTraverser::PortHash(reinterpret_cast<Playable*>(high), 1));
#endif
    for (Playable* p : {a, b, root})
        Release(p);
}

TEST_F(PlayableGraphTest, TheWalkPreparesPositiveWeightsAndWalksPlayingInputsOfWeightZero)
{
    struct Case
    {
        const char* what;
        float weight;
        PlayState state;
        float childWeight;
        bool inputPrepared;
        bool childPrepared;
        bool childInHash;
    };
    // Walking depends on the weight of the port alone, preparing on the product along the path.
    // 1e-20 squared is 1e-40, below the normal float range but still positive as a denormal. 1e-25
    // squared is 1e-50, which rounds to 0, so that child is walked but not prepared. This needs
    // denormals not to be flushed to zero.
    const Case cases[] = {
        {"positive weight", 0.5f, kPlayStatePlaying, 0.5f, true, true, true},
        {"playing at weight 0: walked, not prepared", 0.0f, kPlayStatePlaying, 1.0f, false, false, true},
        {"paused at weight 0: not walked", 0.0f, kPlayStatePaused, 1.0f, false, false, false},
        {"paused at a positive weight", 0.5f, kPlayStatePaused, 1.0f, true, true, true},
        {"a product that stays positive", 1e-20f, kPlayStatePlaying, 1e-20f, true, true, true},
        {"a product that underflows to 0", 1e-25f, kPlayStatePlaying, 1e-25f, true, false, true},
    };
    for (const Case& c : cases)
    {
        RecordingPlayable* root = MakeRecording("root");
        RecordingPlayable* input = MakeRecording("input");
        RecordingPlayable* child = MakeRecording("child");
        ASSERT_TRUE(Playable::Connect(input, root, 0, -1));
        ASSERT_TRUE(Playable::Connect(child, input, 0, -1));
        // The first weight belongs to the root's port and the second to the input's own port, so
        // the child's effective weight is their product.
        root->SetInputWeight(0, c.weight);
        input->SetInputWeight(0, c.childWeight);
        input->SetPlayState(c.state);
        child->SetPlayState(kPlayStatePlaying);
        const uint64_t hash = Walk(root);
        EXPECT_EQ(1, root->m_Prepared) << c.what;
        EXPECT_EQ(c.inputPrepared ? 1 : 0, input->m_Prepared) << c.what;
        EXPECT_EQ(c.childPrepared ? 1 : 0, child->m_Prepared) << c.what;
        // The root's port is mixed even when its input is not walked. If the hash is more than
        // this value, the walk entered the input and mixed the port of the child too.
        const uint64_t rootPortOnly = RecursivePlayableTraverser::PortHash(input, 1);
        EXPECT_EQ(c.childInHash, hash != rootPortOnly) << c.what;
        Release(root);  // its inputs go along
    }
}

TEST_F(PlayableGraphTest, ACycleIsLoggedOnceAndEveryWalkEnds)
{
    RecordingPlayable* a = MakeRecording("a");
    RecordingPlayable* b = MakeRecording("b");
    // Connect does not refuse a cycle: a feeds b, b feeds a.
    ASSERT_TRUE(Playable::Connect(a, b, 0, -1));
    ASSERT_TRUE(Playable::Connect(b, a, 0, -1));
    {
        LogCapture capture;
        // The walk enters a, then b, and finds a again in b's port while a is still on the path.
        // It logs and skips it there, so each is prepared once.
        Walk(a);
        EXPECT_EQ(1u, CountText(capture.Text(), "The playable graph has a cycle"));
        EXPECT_EQ(1, a->m_Prepared);
        EXPECT_EQ(1, b->m_Prepared);
    }
    {
        LogCapture capture;
        a->SetTime(3.0);
        a->SetPlayState(kPlayStatePaused);
        // Setting the time and setting the state are two separate walks, and each logs the cycle
        // once.
        EXPECT_EQ(2u, CountText(capture.Text(), "The playable graph has a cycle")) << "once per walk";
        EXPECT_EQ(3.0, b->m_Time);
        EXPECT_EQ(1, a->m_StateCalls);
        EXPECT_EQ(1, b->m_StateCalls);
    }
    // Scheduling a takes b along as its input, and b leads back to a; each must still be freed
    // only once.
    DirectorManager::ScheduleForDestruction(a);
    DirectorManager::DestroyPendingPlayables();
    EXPECT_EQ(1, CountLog("freed:a"));
    EXPECT_EQ(1, CountLog("freed:b"));
}

TEST_F(PlayableGraphTest, AChainOfAHundredThousandIsWalkedTimedAndReleasedWithoutRecursion)
{
    const int kLength = 100000;
    std::vector<RecordingPlayable*> chain;
    chain.reserve(kLength);
    chain.push_back(MakeRecording("n"));
    for (int i = 1; i < kLength; i++)
    {
        chain.push_back(MakeRecording("n"));
        // Each playable feeds the one made before it, so the front is the root of the walk and the
        // back is its deepest input.
        ASSERT_TRUE(Playable::Connect(chain[static_cast<size_t>(i)], chain[static_cast<size_t>(i - 1)], 0, -1));
    }
    bool allMultithreadable = false;
    Walk(chain.front(), &allMultithreadable);
    EXPECT_TRUE(allMultithreadable);
    // Appended ports weigh 1, so the product is still exactly 1 after 99,999 levels and the last
    // playable is prepared.
    EXPECT_EQ(1, chain.back()->m_Prepared);
    chain.front()->SetTime(7.0);
    EXPECT_EQ(7.0, chain.back()->m_Time);
    // All playables share the name "n", so clearing the log here lets a single count cover the
    // whole chain.
    DirectorLog().clear();
    DirectorManager::ScheduleForDestruction(chain.front());
    DirectorManager::DestroyPendingPlayables();
    EXPECT_EQ(kLength, CountLog("freed:n"));
    EXPECT_EQ(0, DirectorManager::m_ConnectionPool.NumInFlightConnections());
}
