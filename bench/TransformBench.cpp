// Transform hierarchies against plain C++ over the same trees: the world
// position of a transform 100 levels deep (one step per ancestor through the
// hierarchy's parallel arrays, against a recursive walk over parent-linked
// nodes), and the change dispatch over a 10,000-node subtree (mask
// propagation and one message per interested transform, against a
// recursive walk calling a handler per node).
#include <benchmark/benchmark.h>
#include <vector>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Threads/Thread.h"

namespace
{
    // Both dispatch forms add bit 0 of the mask here, so a listener does the same small work
    // whichever side calls it.
    int g_Received = 0;

    class BenchListener : public Korvi::Component
    {
        // The class ID 318 has to match the one World gives to RegisterInitializeClassCallback and
        // RegisterMessageHandler, which tie the class and its handler together by that number.
        REGISTER_DERIVED_CLASS(BenchListener, Korvi::Component, 318, false, false)
    public:
        BenchListener(const MemLabelId& label, ObjectCreationMode mode) : Korvi::Component(label, mode) {}
        // Takes the change mask out of the message as an int, which is why World registers it with
        // kMessageParameterInt.
        static void OnTransformChanged(void*, int, MessageData& data) { g_Received += data.GetInt() & 1; }
    };

    // What the plain dispatch tells: one object per listening node,
    // allocated on its own as components are.
    struct PlainListener
    {
        virtual ~PlainListener() {}
        virtual void OnChanged(int mask) { g_Received += mask & 1; }
    };

    // The plain form: parent-linked nodes with their local pose.
    struct PlainNode
    {
        Vector3f t;
        Quaternionf q;
        Vector3f s;
        PlainNode* parent;
        std::vector<PlainNode*> children;
        PlainListener* listener;
    };

    // Rotates v by q with two cross products instead of a matrix; q has to be of unit length. For
    // a quarter turn about z, q = (0, 0, 0.7071, 0.7071), and v = (1, 0, 0): t = (0, 1.414, 0), t
    // * q.w = (0, 1, 0), Cross(u, t) = (-1, 0, 0), and the sum is (0, 1, 0).
    inline Vector3f Rotate(const Quaternionf& q, const Vector3f& v)
    {
        const Vector3f u(q.x, q.y, q.z);
        const Vector3f t = Cross(u, v) * 2.0F;
        return v + t * q.w + Cross(u, t);
    }

    // p is a point in the space of node's parent. Each call scales, rotates and moves it by the
    // parent's pose, which puts it in the grandparent's space, until a node without a parent ends
    // the walk. From the chain's leaf that takes 100 steps.
    Vector3f PlainWorldPosition(const PlainNode* node, const Vector3f& p)
    {
        if (node->parent == nullptr)
            return p;
        const PlainNode* parent = node->parent;
        return PlainWorldPosition(parent, parent->t + Rotate(parent->q, Scale(parent->s, p)));
    }

    void PlainHandler(PlainNode* node, int mask)
    {
        if (node->listener != nullptr)
            node->listener->OnChanged(mask);
    }

    // Handles a node before its children. The first node gets the mask as passed, its descendants
    // get it with the 0x11 bits set as well. Seven full levels hold 5,461 nodes, so a 10,000-node
    // tree recurses eight levels deep.
    void PlainDispatch(PlainNode* node, int mask)
    {
        PlainHandler(node, mask);
        for (PlainNode* child : node->children)
            PlainDispatch(child, mask | 0x11);
    }

    struct World
    {
        Transform* chainLeaf = nullptr;
        std::vector<PlainNode*> chain;
        Transform* treeRoot = nullptr;
        std::vector<PlainNode*> tree;
        Transform* sparseRoot = nullptr;
        std::vector<PlainNode*> sparseTree;

        World()
        {
            Thread::SetMainThreadID();
            BaseObjectManager::StaticInitialize();
            MessageIdentifier::StaticInitialize();
            RegisterAllClasses();
            // Registered ahead of InitializeAllClasses, so that the bench's own component is known
            // when the classes are set up and can later be created by name.
            RegisterInitializeClassCallback(318, &BenchListener::RegisterClass, nullptr, nullptr, nullptr);
            Object::InitializeAllClasses();
            Object::CallInitializeClass();
            GameObject::InitializeMessageIdentifiers();
            GameObject::RegisterMessageHandler(318, kTransformChanged, &BenchListener::OnTransformChanged, kMessageParameterInt);
            GameObject::InitializeMessageHandlers();

            // A chain of 101 transforms: the leaf has 100 ancestors.
            Transform* parent = nullptr;
            PlainNode* plainParent = nullptr;
            for (int i = 0; i <= 100; i++)
            {
                Transform& t = CreateGameObject("Chain", "Transform", nullptr).GetComponentTransform();
                // The parent is set before the local pose is written, so the pose the transform
                // ends up with is the one its plain twin gets. The first transform has no parent
                // and becomes the root.
                if (parent != nullptr)
                    t.SetParent(parent, Transform::kLocalPositionStays);
                const Vector3f position(0.01F * float(i), 1.0F, -0.5F);
                const Quaternionf rotation = EulerToQuaternion(Vector3f(0.01F * float(i), 0.02F, 0.0F));
                const Vector3f scale(1.0F, 1.001F, 0.999F);
                t.SetLocalTRS(position, rotation, scale);
                // The right-hand side reads plainParent before the assignment replaces it, so each
                // node points at the one made in the previous turn. The children list stays empty,
                // as the chain is walked upwards only.
                plainParent = new PlainNode{position, rotation, scale, plainParent, {}, nullptr};
                chain.push_back(plainParent);
                parent = &t;
            }
            chainLeaf = parent;

            // With an interval of 1 all 10,000 nodes listen; with 100 the nodes 0, 100, ... 9900
            // do, which is 100 of them or one percent.
            treeRoot = BuildTree(10000, 1, tree);
            sparseRoot = BuildTree(10000, 100, sparseTree);
        }

        // n transforms, four children per node, breadth first; every
        // interestEvery-th one has a listener.
        Transform* BuildTree(int n, int interestEvery, std::vector<PlainNode*>& plain)
        {
            std::vector<Transform*> nodes;
            for (int i = 0; i < n; i++)
            {
                const bool interested = i % interestEvery == 0;
                GameObject& go = interested ? CreateGameObject("Node", "Transform", "BenchListener", nullptr)
                                            : CreateGameObject("Node", "Transform", nullptr);
                Transform& t = go.GetComponentTransform();
                PlainNode* node = new PlainNode{Vector3f::zero, Quaternionf::identity(), Vector3f::one, nullptr, {},
                                                interested ? new PlainListener() : nullptr};
                if (i > 0)
                {
                    // Nodes 1 to 4 hang under node 0, nodes 5 to 8 under node 1, and so on. The
                    // parent's index is below i, so it is already in both lists; plain has to be
                    // empty on entry for its indices to match.
                    t.SetParent(nodes[(i - 1) / 4], Transform::kLocalPositionStays);
                    node->parent = plain[(i - 1) / 4];
                    node->parent->children.push_back(node);
                }
                nodes.push_back(&t);
                plain.push_back(node);
            }
            return nodes[0];
        }
    };

    // Built at the first call. The benchmarks call it ahead of their timed loops, so the set-up is
    // not measured.
    World& GetWorld()
    {
        static World world;
        return world;
    }

    void BM_WorldPositionDepth100(benchmark::State& state)
    {
        Transform* leaf = GetWorld().chainLeaf;
        for (auto _ : state)
            benchmark::DoNotOptimize(leaf->GetPosition());
    }

    void BM_WorldPositionDepth100Plain(benchmark::State& state)
    {
        // The walk starts from the leaf's local position, which is already in its parent's space.
        const PlainNode* leaf = GetWorld().chain.back();
        for (auto _ : state)
            benchmark::DoNotOptimize(PlainWorldPosition(leaf, leaf->t));
    }

    void BM_ChangeDispatch10000(benchmark::State& state)
    {
        Transform* root = GetWorld().treeRoot;
        for (auto _ : state)
            root->SendTransformChanged(kPositionChanged);
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void BM_ChangeDispatch10000Plain(benchmark::State& state)
    {
        PlainNode* root = GetWorld().tree[0];
        for (auto _ : state)
            PlainDispatch(root, kPositionChanged);
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void BM_ChangeDispatch10000OnePercentListening(benchmark::State& state)
    {
        Transform* root = GetWorld().sparseRoot;
        for (auto _ : state)
            root->SendTransformChanged(kPositionChanged);
        // Counts nodes, not messages: 100 listeners are told per pass, but the rate stays
        // comparable with the fully listening tree.
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void BM_ChangeDispatch10000OnePercentListeningPlain(benchmark::State& state)
    {
        PlainNode* root = GetWorld().sparseTree[0];
        // The plain walk still visits all 10,000 nodes to find the 100 that have a listener.
        for (auto _ : state)
            PlainDispatch(root, kPositionChanged);
        state.SetItemsProcessed(state.iterations() * 10000);
    }
}

BENCHMARK(BM_WorldPositionDepth100);
BENCHMARK(BM_WorldPositionDepth100Plain);
BENCHMARK(BM_ChangeDispatch10000);
BENCHMARK(BM_ChangeDispatch10000Plain);
BENCHMARK(BM_ChangeDispatch10000OnePercentListening);
BENCHMARK(BM_ChangeDispatch10000OnePercentListeningPlain);
