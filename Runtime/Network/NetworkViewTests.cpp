// A network view's stored form through files of the build writer, in both
// byte orders, streamed and through the safe reader: its synchronisation,
// observed component and view ID (without the level prefix, which the
// loading scene gives), and a stored kind this layer does not know.
// State synchronisation: what Pack writes for a transform
// against its last sent state (the thresholds of every built-in serializer
// as a table), kind 2's full state, the texts of an unsupported observed
// component and of an update before any initial state, a kind-1 view
// following its sender through 128 and 127, and a server sending 128 and
// then 127 to a player who joins, over the real peer on 127.0.0.1, and a
// server behind the proxy fake taking a relayed player (136, 135, 134)
// who later leaves.
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "External/RakNet/GetTime.h"
#include "External/RakNet/MessageIdentifiers.h"
#include "External/RakNet/RakPeer.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Interfaces/IAnimationStateNetworkProvider.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Network/BitstreamPacker.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkManagerTestSupport.h"
#include "Runtime/Network/NetworkView.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/FakeProxyServer.h"
#include "Testing/LogCapture.h"

#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Runtime/Network/NetworkTestSupport.h"
#include "Runtime/Network/NetworkView.h"

namespace
{
    using MultiplayerViewStoredFormTest = ObjectStoredFormTest;
}

TEST_F(MultiplayerViewStoredFormTest, TheSynchronisationAndViewIDRoundTripWithoutThePrefix)
{
    NetworkView& source = Make<NetworkView>();
    source.SetStateSynchronization(NetworkView::kUnreliableBruteForce);
    // The prefix is non-zero here so that the 0 read back below shows it was left out of the
    // stored form.
    source.SetViewID(NetworkTest::SceneID(5, 3));
    // One source goes through all four combinations of reader and byte order, so a field that
    // survives only one of them shows up under its own trace.
    for (bool trees : {false, true})
        for (bool bigEndian : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (trees ? "safe" : "streamed") << (bigEndian ? " big" : " little"));
            NetworkView& read = RoundTrip(source, trees, bigEndian);
            EXPECT_EQ(NetworkView::kUnreliableBruteForce, read.GetStateSynchronization());
            EXPECT_TRUE(read.GetViewID().IsSceneID());
            EXPECT_EQ(5u, read.GetViewID().GetIDValue());
            EXPECT_EQ(0u, read.GetViewID().GetLevelPrefix());
        }
}

TEST_F(MultiplayerViewStoredFormTest, AnUnknownStoredKindSynchronisesAsANewViewDoes)
{
    NetworkView& source = Make<NetworkView>();
    // The values lie just past kind 2, below zero and far out, so a check of only one end of the
    // range would fail here.
    for (int kind : {3, -1, 1000})
    {
        source.SetStateSynchronization(kind);
        NetworkView& read = RoundTrip(source, true, false);
        // The kind is compared after the awake call, so the test fixes what a loaded view ends up
        // with and not what the bare read leaves in the field.
        read.AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(NetworkView::kReliableDeltaCompressed, read.GetStateSynchronization()) << kind;
    }
}

namespace
{
    // Header of a state message Pack wrote: 27, the time, the identifier,
    // the view ID; the stream is left at the serializer's first bit.
    unsigned char SkipHeader(RakNet::BitStream& stream)
    {
        // The reads are chained in wire order and stop at the first failure. A message that ends
        // before its identifier returns 0, so a caller that compares the result fails as well.
        uint8_t timestamp = 0, identifier = 0;
        uint64_t time = 0;
        NetworkViewID id;
        EXPECT_TRUE(stream.Read(timestamp) && stream.Read(time) && stream.Read(identifier) && id.Read(stream));
        EXPECT_EQ(timestamp, ID_TIMESTAMP);
        return identifier;
    }

    // Stops at the end of the stream, so a result shorter than the count also shows that nothing
    // followed: asking for 8 bits and getting "000" means only three were left.
    std::string Bits(RakNet::BitStream& stream, size_t count)
    {
        std::string bits;
        bool bit = false;
        for (size_t i = 0; i < count && stream.Read(bit); i++)
            bits += bit ? '1' : '0';
        return bits;
    }

    // Gives each test the network manager and views that watch their own object's transform.
    // MakeView records each object it creates, and TearDown destroys them and closes the
    // connection, so a test that stops at a failed ASSERT still leaves no objects or server
    // behind.
    class MultiplayerStateSync : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            StartObjectSystemForTests();
            m_Manager = &GetNetworkManager();
        }
        void TearDown() override
        {
            // The views go before the connection is closed, and the manager itself is not
            // destroyed, since the fixture only borrows it.
            for (GameObject* object : m_Objects)
                DestroyObjectHighLevel(object);
            m_Manager->Disconnect(0, true);
        }
        NetworkView& MakeView(const char* name, int kind)
        {
            GameObject& object = CreateGameObject(name, "Transform", "NetworkView", nullptr);
            // The object is recorded before the ID is taken from the list's size, so the first
            // view gets ID 1 and never the unassigned 0. The second gets 2, a number that one test
            // expects in a log text.
            m_Objects.push_back(&object);
            NetworkView& view = *object.QueryComponent<NetworkView>();
            view.SetStateSynchronization(kind);
            // Observing the object's own transform lets a test change the state to be sent by
            // moving that object.
            view.SetObserved(object.QueryComponentTransform());
            NetworkViewID id;
            id.SetAllocatedID(static_cast<uint32_t>(m_Objects.size()));
            view.SetViewID(id);
            return view;
        }
        static Transform& TransformOf(NetworkView& view) { return *view.GetGameObjectPtr()->QueryComponentTransform(); }

        NetworkManager* m_Manager = nullptr;
        std::vector<GameObject*> m_Objects;
    };

    // The physics and animation modules' parts the serializers call, over a
    // state the test sets.
    struct FakePhysics : IPhysics
    {
        // What the serializer is given when it writes and what it hands over when it reads are
        // kept apart, so applying a state cannot change the one being sent.
        RigidBodyState state;
        RigidBodyState applied;
        void GetRigidBodyState(Rigidbody&, RigidBodyState& out) override { out = state; }
        void SetRigidBodyState(Rigidbody&, const RigidBodyState& in) override { applied = in; }
        // The mesh functions are here only because the interface demands them; the serializers
        // under test need just the two state calls.
        PhysicsModuleMesh* CreateNxMeshFromKorviMesh(Mesh&, bool, const Matrix4x4f&, int) override { return nullptr; }
        void ReleaseNxTriangleMesh(PhysicsModuleMesh*) override {}
        void ReleaseNxConvexMesh(PhysicsModuleMesh*) override {}
        PhysicsModuleMesh* CreateNxMeshFromNxStream(bool, const uint8_t*, size_t) override { return nullptr; }
    };

    struct FakeAnimationStates : IAnimationStateNetworkProvider
    {
        std::vector<AnimationStateForNetwork> states;
        std::vector<AnimationStateForNetwork> applied;
        int GetNetworkAnimationStateCount(Animation&) override { return static_cast<int>(states.size()); }
        void GetNetworkAnimationState(Animation&, AnimationStateForNetwork* out, int count) override
        {
            // The count must not exceed the number of states, which holds when the caller passes
            // on what the count function returned.
            std::copy(states.begin(), states.begin() + count, out);
        }
        // Replaces the whole list, so its size afterwards is the number of states that arrived.
        void SetNetworkAnimationState(Animation&, const AnimationStateForNetwork* in, int count) override { applied.assign(in, in + count); }
    };
}

TEST_F(MultiplayerStateSync, ATransformSendsOnlyWhatMovedBeyondItsThresholdAndTheBaseHoldsWhatWasSent)
{
    NetworkView& view = MakeView("Mover", NetworkView::kReliableDeltaCompressed);
    Transform& transform = TransformOf(view);
    transform.SetLocalTRS(Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1));
    RakNet::BitStream stream;
    std::vector<char> base;
    ASSERT_TRUE(view.Pack(stream, &base, nullptr, 0, kInitialState)) << "a first send against an empty base writes the non-zero values";
    // Three floats of position, four of rotation and three of scale, 40 bytes in all.
    ASSERT_EQ(base.size(), 10u * sizeof(float));

    const struct
    {
        const char* what;
        Vector3f position;
        Quaternionf rotation;
        Vector3f scale;
        // Null means that the move stays under the threshold and Pack must return false. The cases
        // come in pairs around each threshold: x moved by 0.000005 is held back, by 0.00002 it is
        // sent.
        const char* changeBits;  // position, rotation, scale
    } cases[] = {
        {"x by 0.000005", Vector3f(1.000005f, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1), nullptr},
        {"x by 0.00002", Vector3f(1.00002f, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1), "100"},
        {"rotation by 0.00005", Vector3f(1, 2, 3), Quaternionf(0.00005f, 0, 0, 1), Vector3f(1, 1, 1), nullptr},
        {"rotation by 0.0002", Vector3f(1, 2, 3), Quaternionf(0.0002f, 0, 0, 1), Vector3f(1, 1, 1), "010"},
        {"scale by 0.000005", Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1.000005f), nullptr},
        {"scale by 0.00002", Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1.00002f), "001"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case begins from the same transform and a base packed from it, so no case depends
        // on what the one before it sent.
        transform.SetLocalTRS(Vector3f(1, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1));
        std::vector<char> start;
        view.Pack(stream, &start, nullptr, 0, kInitialState);
        transform.SetLocalTRS(c.position, c.rotation, c.scale);
        std::vector<char> next;
        // The old state goes in as the base to compare with, and the state to keep for the next
        // comparison comes out in the other vector.
        const bool changed = view.Pack(stream, &next, start.data(), static_cast<int>(start.size()), kStateUpdate);
        EXPECT_EQ(changed, c.changeBits != nullptr);
        // The same stream served the initial pack just above, yet the header found here is the
        // update's, so Pack has to begin the stream anew on each call.
        EXPECT_EQ(SkipHeader(stream), kStateUpdate);
        if (c.changeBits == nullptr)
        {
            // Eight bits are asked for although three are expected, so anything written after the
            // change bits would show.
            EXPECT_EQ(Bits(stream, 8), "000") << "three zero bits and nothing else";
            EXPECT_EQ(next, start) << "the old values stay the base";
            continue;
        }
        std::string bits;
        // Floats per value, in the order position, rotation, scale.
        const int sizes[] = {3, 4, 3};
        size_t offset = 0;
        for (int value = 0; value < 3; value++)
        {
            bool bit = false;
            ASSERT_TRUE(stream.Read(bit));
            bits += bit ? '1' : '0';
            // A zero change bit is followed by no floats, so the loop body is skipped and the next
            // bit read belongs to the next value.
            for (int i = 0; bit && i < sizes[value]; i++)
            {
                float sent = 0, held = 0;
                ASSERT_TRUE(stream.Read(sent));
                memcpy(&held, next.data() + offset + i * sizeof(float), sizeof(float));
                EXPECT_EQ(sent, held) << "the base holds what went out";
            }
            // The base holds all ten floats whether or not they were sent, so the offset moves on
            // for unchanged values too: rotation starts at byte 12 and scale at byte 28.
            offset += sizes[value] * sizeof(float);
        }
        EXPECT_EQ(bits, c.changeBits);
        // After the three values the stream must be used up, which catches an extra field at the
        // end.
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    }
    float x = 0;
    transform.SetLocalTRS(Vector3f(1.00002f, 2, 3), Quaternionf::identity(), Vector3f(1, 1, 1));
    std::vector<char> next;
    // This time the base is the one from the very first send, and the new base must hold the moved
    // x exactly as it was set.
    view.Pack(stream, &next, base.data(), static_cast<int>(base.size()), kStateUpdate);
    memcpy(&x, next.data(), sizeof(float));
    EXPECT_EQ(x, 1.00002f);
}

TEST_F(MultiplayerStateSync, EveryBuiltInSerializerKeepsItsThresholds)
{
    FakePhysics physics;
    FakeAnimationStates animation;
    // The fakes live on this test's stack while the interface pointers are global, so the old
    // pointers are kept here and put back at the end.
    IPhysics* oldPhysics = GetIPhysics();
    IAnimationStateNetworkProvider* oldAnimation = GetIAnimationStateNetworkProvider();
    SetIPhysics(&physics);
    SetIAnimationStateNetworkProvider(&animation);
    // Neither fake looks at the component it is given.
    alignas(16) char component[16] = {};
    Rigidbody& body = reinterpret_cast<Rigidbody&>(component);
    Animation& legacy = reinterpret_cast<Animation&>(component);

    const struct
    {
        const char* what;
        std::function<void(float)> change;  // moves one value by the amount
        std::function<bool(BitstreamPacker&)> serialize;
        // The smallest change that counts for this value; the loop below tries half of it and
        // twice it.
        float threshold;
    } cases[] = {
        {"body position", [&](float d) { physics.state.position.x += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeRigidbody(body, p); }, 0.00001f},
        {"body rotation", [&](float d) { physics.state.rotation.y += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeRigidbody(body, p); }, 0.0001f},
        {"body velocity", [&](float d) { physics.state.velocity.z += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeRigidbody(body, p); }, 0.00001f},
        {"body angular velocity", [&](float d) { physics.state.avelocity.x += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeRigidbody(body, p); }, 0.00001f},
        {"state weight", [&](float d) { animation.states[1].weight += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeAnimation(legacy, p); }, 0.01f},
        {"state time", [&](float d) { animation.states[0].time += d; }, [&](BitstreamPacker& p) { return NetworkView::SerializeAnimation(legacy, p); }, 0.01f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        physics.state = IPhysics::RigidBodyState();
        // A non-zero position gives the first pass against the empty base something to write,
        // which the ASSERT on that pass needs.
        physics.state.position = Vector3f(1, 2, 3);
        animation.states = {{true, 0.5f, 1.0f}, {false, 0.25f, 2.0f}};
        RakNet::BitStream stream;
        std::vector<char> base;
        BitstreamPacker first(stream, &base, nullptr, 0, false);
        ASSERT_TRUE(c.serialize(first));
        // For the body's position these are moves of 0.000005 and 0.00002 around the threshold of
        // 0.00001.
        for (float factor : {0.5f, 2.0f})
        {
            std::vector<char> start = base;
            c.change(c.threshold * factor);
            std::vector<char> next;
            // Emptied for each factor, so that every packer writes into a stream of its own.
            stream.Reset();
            BitstreamPacker packer(stream, &next, start.data(), static_cast<int>(start.size()), false);
            EXPECT_EQ(c.serialize(packer), factor > 1.0f) << "moved by " << factor << " times the threshold";
            // Takes the move back, so the second one is measured from the base as well and not
            // from a value already half a threshold away.
            c.change(-c.threshold * factor);
        }
    }
    // Reading applies what arrived.
    animation.states = {{true, 0.5f, 1.0f}, {true, 0.75f, 3.0f}};
    RakNet::BitStream stream;
    // The flag tells the direction: false packs into the stream and true, further down, reads from
    // it.
    BitstreamPacker writer(stream, false);
    NetworkView::SerializeAnimation(legacy, writer);
    // The list is cleared of its values but keeps two entries, so what is checked below can only
    // have come from the stream.
    animation.states = {{false, 0, 0}, {false, 0, 0}};
    BitstreamPacker reader(stream, true);
    NetworkView::SerializeAnimation(legacy, reader);
    ASSERT_EQ(animation.applied.size(), 2u);
    EXPECT_TRUE(animation.applied[1].enabled);
    EXPECT_EQ(animation.applied[1].weight, 0.75f);
    EXPECT_EQ(animation.applied[1].time, 3.0f);

    // With the provider gone the serializer must return false and leave the freshly reset stream
    // empty, without even a count.
    SetIAnimationStateNetworkProvider(nullptr);
    stream.Reset();
    BitstreamPacker without(stream, false);
    EXPECT_FALSE(NetworkView::SerializeAnimation(legacy, without)) << "without the animation module nothing is packed";
    EXPECT_EQ(stream.GetNumberOfBitsUsed(), 0u);
    SetIPhysics(oldPhysics);
    SetIAnimationStateNetworkProvider(oldAnimation);
}

TEST_F(MultiplayerStateSync, KindTwoSendsItsFullStateEveryTimeAndAnUnsupportedComponentNothing)
{
    NetworkView& view = MakeView("Unreliable", NetworkView::kUnreliableBruteForce);
    RakNet::BitStream stream;
    for (int tick = 0; tick < 2; tick++)
    {
        // No base is passed in or asked for, and nothing moves between the two ticks, yet both
        // must report that there is something to send.
        EXPECT_TRUE(view.Pack(stream, nullptr, nullptr, 0, kStateUpdate)) << "tick " << tick;
        SkipHeader(stream);
        // 320 bits exactly; the delta form would need three more for its change bits.
        EXPECT_EQ(stream.GetNumberOfUnreadBits(), 10u * 32u) << "ten floats, no change bits";
    }
    // The view is made to watch itself, a component that none of the built-in serializers handles.
    view.SetObserved(&view);
    LogCapture capture;
    EXPECT_FALSE(view.Pack(stream, nullptr, nullptr, 0, kStateUpdate));
    // The whole text is compared, including its two spaces before the component's name.
    EXPECT_EQ(capture.Count("Network View synchronization of  NetworkView is not supported. Pack the state manually from a script."), 1u)
        << capture.Text();
    // The header is written even when the state is not, so the stream has to end right after the
    // view ID.
    SkipHeader(stream);
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
}

TEST_F(MultiplayerStateSync, AReceiverFollowsItsSenderOnlyOnceTheInitialStateCame)
{
    NetworkView& sender = MakeView("Sender", NetworkView::kReliableDeltaCompressed);
    NetworkView& receiver = MakeView("Receiver", NetworkView::kReliableDeltaCompressed);
    TransformOf(sender).SetLocalTRS(Vector3f(4, 5, 6), Quaternionf::identity(), Vector3f(2, 2, 2));
    NetworkMessageInfo info;

    RakNet::BitStream stream;
    std::vector<char> sent;
    // Packed against no base, the update carries every value, so only the missing initial state
    // can be the reason for ignoring it.
    ASSERT_TRUE(sender.Pack(stream, &sent, nullptr, 0, kStateUpdate));
    {
        // The capture ends with this block, so messages logged by later steps are not mixed into
        // its count.
        LogCapture capture;
        ASSERT_EQ(SkipHeader(stream), kStateUpdate);
        receiver.Unpack(stream, info, kStateUpdate);
        // The ID is 2 because the receiver was the second view made. The sender's own ID 1 is in
        // the header, which SkipHeader has already taken off.
        EXPECT_EQ(capture.Count("Received state update for view ID AllocatedID: 2 but no initial state has ever been sent. Ignoring message.\n"),
                  1u)
            << capture.Text();
        EXPECT_EQ(TransformOf(receiver).GetLocalPosition(), Vector3f(0, 0, 0));
    }
    std::vector<char> initial;
    sender.Pack(stream, &initial, nullptr, 0, kInitialState);
    SkipHeader(stream);
    receiver.Unpack(stream, info, kInitialState);
    EXPECT_TRUE(receiver.HasReceivedInitialState());
    EXPECT_EQ(TransformOf(receiver).GetLocalPosition(), Vector3f(4, 5, 6));
    // The receiver must end up with the sender's base byte for byte, because the next update names
    // only what differs from it.
    EXPECT_EQ(receiver.GetLastReceivedState(), initial);

    // Only z moves, from 6 to 7, so the rotation and scale go out as zero change bits and the
    // receiver has to fill them in from its base.
    TransformOf(sender).SetLocalTRS(Vector3f(4, 5, 7), Quaternionf::identity(), Vector3f(2, 2, 2));
    std::vector<char> update;
    ASSERT_TRUE(sender.Pack(stream, &update, initial.data(), static_cast<int>(initial.size()), kStateUpdate));
    SkipHeader(stream);
    receiver.Unpack(stream, info, kStateUpdate);
    EXPECT_EQ(TransformOf(receiver).GetLocalPosition(), Vector3f(4, 5, 7));
    EXPECT_EQ(TransformOf(receiver).GetLocalScale(), Vector3f(2, 2, 2)) << "an unchanged value is the base's";
    EXPECT_EQ(receiver.GetLastReceivedState(), update);

    // A message cut inside the position keeps the values it could not read.
    RakNet::BitStream cut;
    // A set change bit and x alone, with y and z missing. There is no header because Unpack is
    // handed the stream after it.
    cut.Write1();
    cut.Write(9.0f);
    receiver.Unpack(cut, info, kStateUpdate);
    // The 9 that did arrive must not be applied by itself either: the position is taken whole or
    // not at all.
    EXPECT_EQ(TransformOf(receiver).GetLocalPosition(), Vector3f(4, 5, 7));
}

namespace
{
    // A bare peer without a network manager, so the tests can look at the raw bytes a player would
    // get. The messages are kept in order of arrival.
    struct RawClient
    {
        RakNet::RakPeer peer;
        std::vector<std::vector<unsigned char>> got;
        void Drain()
        {
            while (Packet* p = peer.Receive())
            {
                // The bytes are copied before the packet goes back to the peer, which owns its
                // memory.
                got.emplace_back(p->data, p->data + p->length);
                peer.DeallocatePacket(p);
            }
        }
        // The identifiers of the state messages received so far.
        std::vector<int> StateIdentifiers() const
        {
            // The identifier is at byte 9, after one byte of timestamp marker and eight of time.
            // Shorter messages and those of other kinds are passed over.
            std::vector<int> ids;
            for (const auto& data : got)
                if (data.size() > 9 && data[0] == ID_TIMESTAMP)
                    ids.push_back(data[9]);
            return ids;
        }
    };

    // Drives the server and the client in turn on the calling thread until the condition holds.
    // The condition is tested after both have moved, so it sees what this round brought; false
    // means that 20 seconds went by.
    bool PumpUntil(NetworkManager& server, RawClient& client, const std::function<bool()>& condition)
    {
        // The steady clock keeps the limit from moving when the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            server.NetworkUpdate();
            client.Drain();
            if (condition())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    // A bare peer connects to the server, which takes it into its table as
    // player 1 with a fresh init index (the client initialisation's part).
    bool JoinAsPlayerOne(NetworkManager& server, RawClient& client, SystemAddress& joined)
    {
        // Port 0 lets the system pick a free port, so tests do not collide on a fixed one.
        SocketDescriptor socket(0, "127.0.0.1");
        if (!client.peer.Startup(1, 1, &socket, 1) ||
            !client.peer.Connect("127.0.0.1", static_cast<unsigned short>(server.GetPort()), nullptr, 0, 0, 12, 500) ||
            !PumpUntil(server, client, [&] { return server.GetPeer()->NumberOfConnections() == 1; }))
            return false;
        // Goes in as the room in the list, here a single address, and comes back as the number
        // filled in.
        unsigned short count = 1;
        if (!server.GetPeer()->GetConnectionList(&joined, &count))
            return false;
        NetworkManagerTestAccess::AddPlayer(server, 1, joined);
        // The index is set on player 1, so the player's entry has to be added first.
        NetworkManagerTestAccess::SetInitIndex(server, 1, server.GetValidInitIndex());
        return true;
    }
}

TEST_F(MultiplayerStateSync, AJoiningPlayerGetsTheInitialStateOfEveryViewInScopeAndThenUpdates)
{
    m_Manager->SetListenAddress("127.0.0.1");
    ASSERT_EQ(m_Manager->InitializeServer(4, 0, false), kConnectionOK);
    NetworkView& moving = MakeView("Moving", NetworkView::kReliableDeltaCompressed);
    NetworkView& still = MakeView("Still", NetworkView::kReliableDeltaCompressed);
    NetworkView& outOfScope = MakeView("OutOfScope", NetworkView::kReliableDeltaCompressed);
    // These IDs come from the manager's own allocation and replace the ones MakeView counted out.
    for (NetworkView* view : {&moving, &still, &outOfScope})
        view->SetViewID(m_Manager->AllocateViewID());
    TransformOf(moving).SetLocalTRS(Vector3f(1, 0, 0), Quaternionf::identity(), Vector3f(1, 1, 1));

    RawClient client;
    SystemAddress joined;
    ASSERT_TRUE(JoinAsPlayerOne(*m_Manager, client, joined));
    const int initIndex = m_Manager->GetPlayerEntry(1)->initIndex;
    // Scope is kept under the player's init index and not the player number, so the index is
    // looked up after the join.
    outOfScope.SetScope(static_cast<unsigned>(initIndex), false);

    // Makes the next network update a sending one, so the test does not have to wait out the send
    // interval. It is repeated before every update that should send.
    NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
    // Two of the three views are in scope for this player, hence two initial states.
    ASSERT_TRUE(PumpUntil(*m_Manager, client, [&] { return client.StateIdentifiers().size() == 2; }));
    EXPECT_EQ(client.StateIdentifiers(), (std::vector<int>{kInitialState, kInitialState}));
    // Nothing moved: nothing goes out. Then the moving view's update must be
    // the next message (the channel is ordered).
    NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
    m_Manager->NetworkUpdate();
    // Only now does x go from 1 to 2. Had the quiet tick sent anything, that message would have
    // come third instead of this update.
    TransformOf(moving).SetLocalTRS(Vector3f(2, 0, 0), Quaternionf::identity(), Vector3f(1, 1, 1));
    NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
    ASSERT_TRUE(PumpUntil(*m_Manager, client, [&] { return client.StateIdentifiers().size() == 3; }));
    EXPECT_EQ(client.StateIdentifiers()[2], kStateUpdate);
    RakNet::BitStream last(client.got.back().data(), client.got.back().size());
    SkipHeader(last);
    bool changed = false;
    float x = 0;
    // The first bits after the header are the position's change bit and then its x.
    ASSERT_TRUE(last.Read(changed) && last.Read(x));
    EXPECT_TRUE(changed);
    EXPECT_EQ(x, 2.0f);
    client.peer.Shutdown(0);
}

TEST_F(MultiplayerStateSync, AServerBehindAProxyTakesARelayedPlayerAndSendsItsStateThroughTheProxy)
{
    FakeProxyServer proxy;
    ASSERT_TRUE(proxy.Start(2, 40000));
    m_Manager->SetListenAddress("127.0.0.1");
    // The proxy is set before the server starts, because registering with it is part of starting
    // up.
    m_Manager->m_ProxyAddress = proxy.GetAddress();
    m_Manager->m_UseProxy = true;
    LogCapture capture;
    m_Manager->SetDebugLevel(1);
    ASSERT_EQ(m_Manager->InitializeServer(4, 0, false), kConnectionOK);
    // A legacy client reaching the server only through the proxy.
    RawClient client;
    SocketDescriptor socket(0, "127.0.0.1");
    ASSERT_TRUE(client.peer.Startup(1, 1, &socket, 1));
    // Adds the proxy to the parties being driven. It moves just before the condition is tested, so
    // all three advance on this one thread.
    auto pump = [&](const std::function<bool()>& condition) {
        return PumpUntil(*m_Manager, client, [&] {
            proxy.Update();
            return condition();
        });
    };
    ASSERT_TRUE(pump([&] {
        return capture.Count("Successfully initialized relay service from proxy server. Using port 40000.") == 1;
    })) << capture.Text();
    // One byte for the message and the version as four bytes, highest first.
    EXPECT_EQ(proxy.First(kProxyServerInit)->data, (std::vector<unsigned char>{kProxyServerInit, 0, 0, 0, 1})) << "136 and version 1";
    // The connection goes to the proxy's port; the client never connects to the server itself.
    ASSERT_TRUE(client.peer.Connect("127.0.0.1", proxy.GetAddress().port, nullptr, 0, 0, 12, 500));
    ASSERT_TRUE(pump([&] { return client.peer.NumberOfConnections() == 1; }));
    RakNet::BitStream request;
    // The client's request written by hand: the number 1, the wanted server's address, no
    // password, no NAT, and a closing 1. The last test checks the manager's own request in the
    // same layout.
    request.Write(static_cast<uint8_t>(kProxyClientInit));
    request.Write(static_cast<uint32_t>(1));
    request.Write(m_Manager->GetPeer()->GetInternalID());
    request.Write0();
    request.Write0();
    request.Write(static_cast<uint32_t>(1));
    ASSERT_TRUE(client.peer.Send(&request, HIGH_PRIORITY, RELIABLE_ORDERED, 0, proxy.GetAddress(), false));
    ASSERT_TRUE(pump([&] { return proxy.First(kRelayToClient) != nullptr; })) << capture.Text();
    // The player must be listed under the client's own address and not the proxy's, since replies
    // have to name the client for the proxy to pass them on.
    const SystemAddress relayedClient = client.peer.GetInternalID();
    const PlayerTable* player = m_Manager->GetPlayerEntry(1);
    ASSERT_NE(nullptr, player);
    EXPECT_TRUE(player->relayed);
    EXPECT_EQ(player->playerAddress, relayedClient);
    RakNet::BitStream golden;
    // The expected message is the relay wrapper of 134 and the client's address, with the ordinary
    // 129 message following it unchanged.
    golden.Write(static_cast<uint8_t>(kRelayToClient));
    golden.Write(relayedClient);
    golden.Write(static_cast<uint8_t>(kClientInit));
    for (uint32_t value : {1u, 0u, 1u, 50u, 2u, 1u, 2u})
        golden.Write(value);
    EXPECT_EQ(proxy.First(kRelayToClient)->data, std::vector<unsigned char>(golden.GetData(), golden.GetData() + golden.GetNumberOfBytesUsed()))
        << "134, the client's address, then its 129";
    // The view is made after the player has joined, so its initial state cannot have been sent
    // earlier.
    NetworkView& view = MakeView("Relayed", NetworkView::kReliableDeltaCompressed);
    view.SetViewID(m_Manager->AllocateViewID());

    // The relayed player's initial state goes to the proxy behind 134 and
    // the client's address, and on to the client.
    NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
    ASSERT_TRUE(pump([&] { return client.StateIdentifiers().size() == 1; }));
    EXPECT_EQ(client.StateIdentifiers()[0], kInitialState);
    // Checked before indexing: the accepted connection, the initialisation and the state make at
    // least three messages.
    ASSERT_GE(client.got.size(), 3u);
    EXPECT_EQ(client.got[0][0], ID_CONNECTION_REQUEST_ACCEPTED);
    EXPECT_EQ(client.got[1][0], kClientInit) << "the client got its initialisation first";
    // The client leaves; the proxy tells the server.
    client.peer.Shutdown(300);
    // The client's entry goes away here, so the player pointer taken above must not be used from
    // this point on.
    ASSERT_TRUE(pump([&] { return m_Manager->GetPlayerEntry(1) == nullptr; })) << capture.Text();
    EXPECT_EQ(capture.Count("A proxied client has disconnected from this server. Player ID 1, IP " + relayedClient.ToString()), 1u)
        << capture.Text();
    // The debug level and the proxy switch are put back because the manager was not created by
    // this test.
    m_Manager->SetDebugLevel(0);
    m_Manager->m_UseProxy = false;
}

TEST_F(MultiplayerStateSync, StateMessagesAndTheProxiedClientsRequestMatchTheirLayoutsBitForBit)
{
    NetworkView& view = MakeView("Golden", NetworkView::kReliableDeltaCompressed);
    Transform& transform = TransformOf(view);
    const Vector3f position(1, 2, 3), moved(1.5f, 2, 3), scale(1, 1, 1);
    const Quaternionf rotation(0, 0, 0, 1);
    // The message as laid out: [133] 27, the 64-bit time, the identifier,
    // the view ID, then per position, rotation and scale a change bit and,
    // when set, its floats.
    auto expected = [&](bool relayed, uint64_t time, unsigned char identifier, bool positionChanged, bool restChanged) {
        // Builds the message field by field with plain stream writes, so the comparison does not
        // rest on Pack's own code.
        RakNet::BitStream golden;
        if (relayed)
            golden.Write(static_cast<uint8_t>(kRelayToServer));
        golden.Write(static_cast<uint8_t>(ID_TIMESTAMP));
        golden.Write(time);
        golden.Write(static_cast<uint8_t>(identifier));
        view.GetViewID().Write(golden);
        // The second flag also picks the x to expect: an initial state has every value changed and
        // x still 1, while an update has only the position changed and x at 1.5.
        golden.Write(positionChanged);
        if (positionChanged)
            for (float value : {restChanged ? position.x : moved.x, position.y, position.z})
                golden.Write(value);
        golden.Write(restChanged);
        if (restChanged)
            for (float value : {rotation.x, rotation.y, rotation.z, rotation.w})
                golden.Write(value);
        golden.Write(restChanged);
        if (restChanged)
            for (float value : {scale.x, scale.y, scale.z})
                golden.Write(value);
        // The last byte may be only partly used, and whole bytes are compared, so its unused bits
        // have to agree too.
        return std::vector<unsigned char>(golden.GetData(), golden.GetData() + golden.GetNumberOfBytesUsed());
    };
    auto bytes = [](const RakNet::BitStream& stream) {
        return std::vector<unsigned char>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    };
    auto timeOf = [](const RakNet::BitStream& stream, bool relayed) {
        RakNet::BitStream in(stream.GetData(), stream.GetNumberOfBytesUsed());
        // The offset is in bits: 8 for the byte 27, and 8 more when 133 stands before it.
        in.SetReadOffset(relayed ? 16 : 8);
        // The send time cannot be known beforehand, so it is read out of the packed message and
        // put into the expected one; all the other fields are still compared with fixed values.
        uint64_t time = 0;
        EXPECT_TRUE(in.Read(time));
        return time;
    };
    for (bool relayed : {false, true})
    {
        SCOPED_TRACE(relayed ? "a client through the proxy (133)" : "direct");
        // The role is set by hand without a connection. Only a client with the proxy switched on
        // puts 133 in front; the direct case runs as a server.
        NetworkManagerTestAccess::SetPeerType(*m_Manager, relayed ? kClient : kServer);
        m_Manager->m_UseProxy = relayed;
        transform.SetLocalTRS(position, rotation, scale);
        RakNet::BitStream initial, update;
        std::vector<char> base, next;
        ASSERT_TRUE(view.Pack(initial, &base, nullptr, 0, kInitialState));
        EXPECT_EQ(bytes(initial), expected(relayed, timeOf(initial, relayed), kInitialState, true, true)) << "128: everything against no base";
        transform.SetLocalTRS(moved, rotation, scale);
        ASSERT_TRUE(view.Pack(update, &next, base.data(), static_cast<int>(base.size()), kStateUpdate));
        // The unchanged rotation and scale cost one zero bit each.
        EXPECT_EQ(bytes(update), expected(relayed, timeOf(update, relayed), kStateUpdate, true, false)) << "127: only the position";
    }
    m_Manager->m_UseProxy = false;
    // The role set by hand is undone before the real Connect below.
    NetworkManagerTestAccess::SetPeerType(*m_Manager, kDisconnected);

    // 132: a client connecting through the proxy asks it for the server,
    // with the password and without NAT.
    FakeProxyServer proxy;
    ASSERT_TRUE(proxy.Start());
    m_Manager->SetListenAddress("127.0.0.1");
    m_Manager->m_ProxyAddress = proxy.GetAddress();
    m_Manager->m_UseProxy = true;
    // No server needs to listen on this port, because only the request that reaches the proxy is
    // looked at.
    ASSERT_EQ(m_Manager->Connect("127.0.0.1", 25999, 0, "pw"), kConnectionOK);
    // Never started; it is here because PumpUntil takes a client to drain.
    RawClient nobody;
    ASSERT_TRUE(PumpUntil(*m_Manager, nobody, [&] {
        proxy.Update();
        return proxy.First(kProxyClientInit) != nullptr;
    }));
    RakNet::BitStream golden;
    golden.Write(static_cast<uint8_t>(kProxyClientInit));
    golden.Write(static_cast<uint32_t>(1));
    // The number is the loopback address with its bytes 7F 00 00 01 read lowest first.
    golden.Write(SystemAddress(0x0100007Fu, 25999));
    // The set bit says that a password follows: its length as 32 bits, then its characters without
    // a closing zero. The zero bit after them stands for no NAT.
    golden.Write1();
    golden.Write(static_cast<uint32_t>(2));
    golden.WriteBytes("pw", 2);
    golden.Write0();
    golden.Write(static_cast<uint32_t>(1));
    EXPECT_EQ(proxy.First(kProxyClientInit)->data, bytes(golden));
    m_Manager->m_UseProxy = false;
}

TEST_F(MultiplayerStateSync, SmallMovesThatAddUpPastTheThresholdAreSentAndAViewThatStaysPutIsNot)
{
    m_Manager->SetListenAddress("127.0.0.1");
    ASSERT_EQ(m_Manager->InitializeServer(4, 0, false), kConnectionOK);
    NetworkView& view = MakeView("Creeping", NetworkView::kReliableDeltaCompressed);
    view.SetViewID(m_Manager->AllocateViewID());
    Transform& transform = TransformOf(view);
    transform.SetLocalTRS(Vector3f(1, 0, 0), Quaternionf::identity(), Vector3f(1, 1, 1));
    RawClient client;
    SystemAddress joined;
    ASSERT_TRUE(JoinAsPlayerOne(*m_Manager, client, joined));
    NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
    // The initial state has to arrive before the ticks start, as its x of 1 is the base the first
    // tick is compared with.
    ASSERT_TRUE(PumpUntil(*m_Manager, client, [&] { return client.StateIdentifiers().size() == 1; }));

    // x per tick; a tick whose x is followed by a marker update of another
    // kind shows it sent nothing when the marker is the next message.
    const struct
    {
        float x;
        // The first move of 0.000006 is held back, and so is the standstill after it. The third x
        // is again only 0.000006 further on but 0.000012 from the 1 last sent, so it goes out;
        // comparing with the previous tick would lose it.
        bool sent;
    } ticks[] = {
        {1.000006f, false},  // within 0.00001 of the last sent 1
        {1.000006f, false},  // not moved
        {1.000012f, true},   // 0.000012 from the last sent value
        {1.000012f, false},  // not moved
        {1.000012f, false},
        {1.0f, true},        // back
    };
    // The initial state is already counted.
    size_t expected = 1;
    for (const auto& tick : ticks)
    {
        SCOPED_TRACE(testing::Message() << tick.x);
        transform.SetLocalTRS(Vector3f(tick.x, 0, 0), Quaternionf::identity(), Vector3f(1, 1, 1));
        NetworkManagerTestAccess::SendTimeHasCome(*m_Manager);
        // Any state message of this tick is handed to the peer here, ahead of the marker, so on
        // the ordered channel it also arrives first.
        m_Manager->NetworkUpdate();
        expected += tick.sent ? 1 : 0;
        // What was sent has arrived once a round trip has passed.
        RakNet::BitStream ping;
        ping.Write(static_cast<uint8_t>(ID_USER_PACKET_ENUM + 50));
        ASSERT_TRUE(m_Manager->GetPeer()->Send(&ping, HIGH_PRIORITY, RELIABLE_ORDERED, 0, joined, false));
        // Markers of earlier ticks are still in the list, so the search starts behind them. The
        // new one cannot be there yet, since the client is drained only inside PumpUntil.
        const size_t before = client.got.size();
        ASSERT_TRUE(PumpUntil(*m_Manager, client, [&] {
            for (size_t i = before; i < client.got.size(); i++)
                if (client.got[i][0] == ID_USER_PACKET_ENUM + 50)
                    return true;
            return false;
        }));
        // With the marker in, a state sent in this tick is in as well, so an equal count also
        // shows that a quiet tick sent nothing.
        EXPECT_EQ(client.StateIdentifiers().size(), expected);
    }
    client.peer.Shutdown(0);
}
