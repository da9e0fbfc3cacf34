/*
 * Builds, evaluates and checks blend trees, which are stored as a flat array of nodes with the
 * root at index 0. The create functions allocate a node, its child list and the data of its blend
 * type, and free what was made when a step fails. For the two freeform types, creation also
 * samples the plane to find which other children can limit a child's weight, and the weighting
 * functions then test only those. EvaluateBlendTree walks the array once from front to back,
 * turning a node's weight into weights for its children and writing the weighted leaves to the
 * output. That walk needs parents to come before their children, which ValidateBlendTreeConstant
 * checks, and a workspace at least as large as the node count.
 */
#include "Runtime/anivora/animation/BlendTree.h"
#include <cmath>
#include <cstring>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"
#include "Runtime/anivora/animation/AnimationSet.h"

namespace anivora
{
namespace animation
{
    namespace
    {
        // Turns the size of an angle in radians, 0 to pi, into a share of a half turn between 0
        // and 1.
        const float kInversePi = 0.31830987F;

        bool AtOrigin(const Vector2f& p) { return p.x == 0.0F && p.y == 0.0F; }

        // The angle from a to b, negative when b lies clockwise of a.
        float SignedAngle(const Vector2f& a, const Vector2f& b)
        {
            // A zero vector has no direction, so a zero product of lengths gives cosine 1 and
            // angle 0 instead of a division by zero.
            const float lengths = Magnitude(a) * Magnitude(b);
            float cosine = lengths > 0.0F ? Dot(a, b) / lengths : 1.0F;
            // Rounding can push the cosine of nearly parallel vectors just past 1 or -1, where
            // acos returns NaN, so it is clamped first.
            cosine = cosine < -1.0F ? -1.0F : (cosine > 1.0F ? 1.0F : cosine);
            const float angle = std::acos(cosine);
            // The sign comes from the cross product: for a = (1, 0) and b = (0, -1) it is -1, so
            // the angle is -pi/2. Exactly opposite vectors have cross product 0 and give +pi.
            return a.x * b.y - a.y * b.x < 0.0F ? -angle : angle;
        }

        // Allocates n elements set to fill, links them to pointer and copies source over them; a
        // null source leaves the fill in place. The count stays 0 until everything has succeeded,
        // so a failed call does not leave a count without its elements. The copy is bytewise, so T
        // must be a type that memcpy may copy, and source must hold at least n elements.
        template<class T>
        bool LinkArray(OffsetPtr<T>& pointer, uint32_t& count, uint32_t n, const T* source, const T& fill, memory::Allocator& allocator)
        {
            count = 0;
            if (!AllocateLinkedArray(pointer, n, fill, alignof(T) < 4 ? 4 : alignof(T), allocator))
                return false;
            if (source != nullptr && n > 0)
                memcpy(static_cast<void*>(pointer.Get()), source, sizeof(T) * n);
            count = n;
            return true;
        }

        // Constructs a default record and links it. The raw pointer comes back through record so
        // that callers can fill it at once; on failure it is null.
        template<class T>
        bool LinkRecord(OffsetPtr<T>& pointer, memory::Allocator& allocator, T*& record)
        {
            record = allocator.Construct<T>(4);
            if (record == nullptr)
                return false;
            // Set can refuse the link. Nothing else would then hold the record, so it is destroyed
            // here.
            if (!pointer.Set(record))
            {
                DestroyRecord(record, allocator);
                record = nullptr;
                return false;
            }
            return true;
        }

        // Empty lists, one per child.
        bool LinkNeighborLists(Blend2dDataConstant& data, uint32_t n, memory::Allocator& allocator)
        {
            data.m_ChildNeighborListCount = 0;
            if (n == 0)
                return true;
            // The lists are built in place in raw memory, and the count follows only after the
            // link is set. Destroy2dData loops on that count, so it does not touch lists that were
            // not linked.
            void* block = allocator.Allocate(sizeof(MotionNeighborList) * n, 4);
            if (block == nullptr)
                return false;
            MotionNeighborList* lists = static_cast<MotionNeighborList*>(block);
            for (uint32_t i = 0; i < n; i++)
                new (lists + i) MotionNeighborList();
            if (!data.m_ChildNeighborListArray.Set(lists))
            {
                allocator.Deallocate(block);
                return false;
            }
            data.m_ChildNeighborListCount = n;
            return true;
        }

        // Frees from the inside out: the neighbour arrays are reached through the list array, and
        // the links themselves are stored in the record, so the record goes last.
        void Destroy2dData(Blend2dDataConstant* data, memory::Allocator& allocator)
        {
            if (data == nullptr)
                return;
            for (uint32_t i = 0; i < data->m_ChildNeighborListCount && !data->m_ChildNeighborListArray.IsNull(); i++)
                allocator.Deallocate(data->m_ChildNeighborListArray[i].m_NeighborArray);
            allocator.Deallocate(data->m_ChildPositionArray);
            allocator.Deallocate(data->m_ChildMagnitudeArray);
            allocator.Deallocate(data->m_ChildPairVectorArray);
            allocator.Deallocate(data->m_ChildPairAvgMagInvArray);
            allocator.Deallocate(data->m_ChildNeighborListArray);
            DestroyRecord(data, allocator);
        }

        // Shared start of the creators for nodes with children: a default node with its child
        // indices copied. If the copy fails the node is destroyed, so the caller gets either both
        // or null.
        BlendTreeNodeConstant* NewNode(uint32_t childCount, const uint32_t* childIndices, memory::Allocator& allocator)
        {
            BlendTreeNodeConstant* node = allocator.Construct<BlendTreeNodeConstant>(4);
            if (node != nullptr && !LinkArray(node->m_ChildIndices, node->m_ChildCount, childCount, childIndices, 0U, allocator))
            {
                DestroyBlendTreeNodeConstant(node, allocator);
                return nullptr;
            }
            return node;
        }

        // The float parameter with the identifier; false when the layout has none.
        bool FindFloatParameter(const BlendTreeInput& input, uint32_t id, float& value)
        {
            // The lookup takes two steps: the layout gives the entry for the identifier, and the
            // entry gives the type and the slot among the float values. value is written only on
            // success, so a caller that presets it to 0 keeps 0 for a missing parameter.
            if (id == kBlendTreeNoParameter || input.m_ValuesConstant == nullptr || input.m_Values == nullptr)
                return false;
            const int32_t index = FindValueIndex(input.m_ValuesConstant, id);
            if (index < 0)
                return false;
            const ValueConstant& entry = input.m_ValuesConstant->m_ValueArray[index];
            // The layout and the values are separate objects, so the slot is checked against the
            // actual number of floats before it is read.
            if (entry.m_Type != kValueTypeFloat || entry.m_Index >= input.m_Values->m_FloatCount)
                return false;
            value = input.m_Values->m_FloatValues[entry.m_Index];
            return true;
        }

        // Stop time minus start time of the clip, or 0 when the identifier is out of range or the
        // entry has no clip or no runtime data. A leaf without a clip therefore adds nothing to
        // the tree's duration, yet its weight still counts.
        float ClipLength(const AnimationSet& set, uint32_t clipID)
        {
            if (clipID >= set.m_ClipCount || set.m_ClipEntries == nullptr || set.m_ClipEntries[clipID].m_Clip == nullptr)
                return 0.0F;
            const ClipMuscleConstant* muscle = set.m_ClipEntries[clipID].m_Clip->GetRuntimeAsset();
            return muscle == nullptr ? 0.0F : muscle->m_StopTime - muscle->m_StartTime;
        }

        // Per child, the other child whose bound on it is smallest, or -1
        // when some bound is at or below 0: the neighbour the sampling keeps.
        template<class Bound>
        void RecordClosestBounds(uint32_t n, int32_t* cropArray, Bound bound)
        {
            for (uint32_t i = 0; i < n; i++)
            {
                int32_t closest = -1;
                float smallest = 0.0F;
                for (uint32_t j = 0; j < n; j++)
                {
                    if (j == i)
                        continue;
                    const float h = bound(i, j);
                    // The child has no weight at the sampled point, so the point says nothing
                    // about which neighbour limits it, and the smallest bound found so far is
                    // dropped.
                    if (h <= 0.0F)
                    {
                        closest = -1;
                        break;
                    }
                    // closest < 0 accepts the first bound whatever its size. On equal bounds the
                    // lower index stays.
                    if (closest < 0 || h < smallest)
                    {
                        smallest = h;
                        closest = int32_t(j);
                    }
                }
                cropArray[i] = closest;
            }
        }

        // Scales the weights to a sum of 1, so 0.6 and 0.2 become 0.75 and 0.25. Without a
        // positive sum each child gets 1 / n.
        void NormaliseOrShare(float* weights, uint32_t n)
        {
            float sum = 0.0F;
            for (uint32_t i = 0; i < n; i++)
                sum += weights[i];
            // The negated comparison also takes the even share when the sum is NaN; a test for sum
            // <= 0 would be false then, and the division would spread the NaN to all weights.
            const bool share = !(sum > 0.0F);
            for (uint32_t i = 0; i < n; i++)
                weights[i] = share ? 1.0F / float(n) : weights[i] / sum;
        }
    }

    // --- construction ---

    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t clipID, float duration, bool mirror, float cycleOffset, memory::Allocator& allocator)
    {
        // Leaf node. Only the leaf fields are set; the child list and blend data stay as the
        // default constructor made them.
        BlendTreeNodeConstant* node = allocator.Construct<BlendTreeNodeConstant>(4);
        if (node == nullptr)
            return nullptr;
        node->m_ClipID = clipID;
        node->m_Duration = duration;
        node->m_Mirror = mirror;
        node->m_CycleOffset = cycleOffset;
        return node;
    }

    // 1D node. The thresholds follow the order of the children and must ascend, because
    // WeightForIndex compares a child only with its direct neighbours. Null thresholds leave them
    // all at 0.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t blendEventID, uint32_t childCount, const uint32_t* childIndices,
                                                       const float* thresholds, memory::Allocator& allocator)
    {
        BlendTreeNodeConstant* node = NewNode(childCount, childIndices, allocator);
        if (node == nullptr)
            return nullptr;
        node->m_BlendType = kBlendTree1d;
        node->m_BlendEventID = blendEventID;
        Blend1dDataConstant* data = nullptr;
        // The order of the two calls matters: data is null when LinkRecord fails, and the short
        // circuit keeps the second call from using it. Either failure destroys the whole node,
        // including the parts already linked.
        if (!LinkRecord(node->m_Blend1dData, allocator, data) ||
            !LinkArray(data->m_ChildThresholdArray, data->m_ChildCount, childCount, thresholds, 0.0F, allocator))
        {
            DestroyBlendTreeNodeConstant(node, allocator);
            return nullptr;
        }
        return node;
    }

    // 2D node. All the 2D types need the positions; the freeform types also get n x n pair tables
    // and one neighbour list per child, derived here from the positions. Three children mean 9
    // pair vectors, 9 factors and 3 lists.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t blendEventID, uint32_t blendEventYID, uint32_t blendType, uint32_t childCount,
                                                       const uint32_t* childIndices, const Vector2f* positions, memory::Allocator& allocator)
    {
        BlendTreeNodeConstant* node = NewNode(childCount, childIndices, allocator);
        if (node == nullptr)
            return nullptr;
        node->m_BlendType = blendType;
        node->m_BlendEventID = blendEventID;
        node->m_BlendEventYID = blendEventYID;
        Blend2dDataConstant* data = nullptr;
        bool made = LinkRecord(node->m_Blend2dData, allocator, data) &&
                    LinkArray(data->m_ChildPositionArray, data->m_ChildPositionCount, childCount, positions, Vector2f(0.0F, 0.0F), allocator);
        if (made && (blendType == kBlendTreeFreeformDirectional2d || blendType == kBlendTreeFreeformCartesian2d))
        {
            const uint32_t pairs = childCount * childCount;
            // This only allocates the tables, filled with zeros. PrecomputeFreeform checks their
            // counts and computes the contents, so it has to run last, after the magnitudes have
            // been allocated as well.
            made = LinkArray(data->m_ChildPairVectorArray, data->m_ChildPairVectorCount, pairs, static_cast<const Vector2f*>(nullptr),
                             Vector2f(0.0F, 0.0F), allocator) &&
                   LinkArray(data->m_ChildPairAvgMagInvArray, data->m_ChildPairAvgMagInvCount, pairs, static_cast<const float*>(nullptr), 0.0F,
                             allocator) &&
                   LinkNeighborLists(*data, childCount, allocator);
            if (made && blendType == kBlendTreeFreeformDirectional2d)
                made = LinkArray(data->m_ChildMagnitudeArray, data->m_ChildMagnitudeCount, childCount, static_cast<const float*>(nullptr), 0.0F,
                                 allocator);
            made = made && PrecomputeFreeform(int32_t(blendType), *data, allocator);
        }
        if (!made)
        {
            DestroyBlendTreeNodeConstant(node, allocator);
            return nullptr;
        }
        return node;
    }

    // Direct node, in which each child has a parameter of its own. Null identifiers leave the
    // children at kBlendTreeNoParameter, which evaluates as value 0.
    BlendTreeNodeConstant* CreateBlendTreeNodeConstant(uint32_t childCount, const uint32_t* childIndices, const uint32_t* childBlendEventIDs,
                                                       bool normalizedBlendValues, memory::Allocator& allocator)
    {
        BlendTreeNodeConstant* node = NewNode(childCount, childIndices, allocator);
        if (node == nullptr)
            return nullptr;
        node->m_BlendType = kBlendTreeDirect;
        BlendDirectDataConstant* data = nullptr;
        if (!LinkRecord(node->m_BlendDirectData, allocator, data) ||
            !LinkArray(data->m_ChildBlendEventIDArray, data->m_ChildBlendEventIDCount, childCount, childBlendEventIDs,
                       uint32_t(kBlendTreeNoParameter), allocator))
        {
            DestroyBlendTreeNodeConstant(node, allocator);
            return nullptr;
        }
        data->m_NormalizedBlendValues = normalizedBlendValues;
        return node;
    }

    // Releases a node with its arrays and data records. The record of a blend type is freed only
    // if its link is set, so the creators can also pass a node that failed halfway. The node comes
    // last because the links are stored inside it.
    void DestroyBlendTreeNodeConstant(BlendTreeNodeConstant* node, memory::Allocator& allocator)
    {
        if (node == nullptr)
            return;
        allocator.Deallocate(node->m_ChildIndices);
        if (Blend1dDataConstant* data = node->m_Blend1dData.Get())
        {
            allocator.Deallocate(data->m_ChildThresholdArray);
            DestroyRecord(data, allocator);
        }
        Destroy2dData(node->m_Blend2dData.Get(), allocator);
        if (BlendDirectDataConstant* data = node->m_BlendDirectData.Get())
        {
            allocator.Deallocate(data->m_ChildBlendEventIDArray);
            DestroyRecord(data, allocator);
        }
        DestroyRecord(node, allocator);
    }

    // On success the tree takes the nodes over, and DestroyBlendTreeConstant destroys them with
    // it. The array keeps the caller's order, so nodes[0] becomes the root and parents must come
    // before their children.
    BlendTreeConstant* CreateBlendTreeConstant(BlendTreeNodeConstant** nodes, uint32_t count, memory::Allocator& allocator)
    {
        BlendTreeConstant* tree = allocator.Construct<BlendTreeConstant>(4);
        if (tree == nullptr)
            return nullptr;
        const bool linked = AllocateLinkedPointerArray(tree->m_NodeArray, tree->m_NodeCount, nodes, count, allocator);
        if (!linked)
        {
            // The nodes stay with the caller when the tree cannot take them.
            DestroyRecord(tree, allocator);
            return nullptr;
        }
        return tree;
    }

    // Lays out a default leaf in the object's own buffer: the node at the start and its default
    // data directly behind it, so the buffer has to hold both.
    LeafImage::LeafImage() : bytes()
    {
        // The links of the default records never need an allocator: their
        // distances are a few bytes.
        BlendTreeNodeConstant* node = new (bytes) BlendTreeNodeConstant();
        LinkDefaultLeafData(*node, false, reinterpret_cast<char*>(bytes) + sizeof(BlendTreeNodeConstant), nullptr);
    }

    // Tree of a single leaf that plays one clip at its own length, without mirroring or offset.
    // EvaluateBlendTree has a shortcut for this shape.
    BlendTreeConstant* CreateBlendTreeConstant(uint32_t clipID, memory::Allocator& allocator)
    {
        BlendTreeNodeConstant* leaf = CreateBlendTreeNodeConstant(clipID, 1.0F, false, 0.0F, allocator);
        if (leaf == nullptr)
            return nullptr;
        // The leaf changes owner only on success, so after a failure it still has to be destroyed
        // here.
        BlendTreeConstant* tree = CreateBlendTreeConstant(&leaf, 1, allocator);
        if (tree == nullptr)
            DestroyBlendTreeNodeConstant(leaf, allocator);
        return tree;
    }

    // The nodes are destroyed before the array of links through which they are found, and the tree
    // itself last.
    void DestroyBlendTreeConstant(BlendTreeConstant* tree, memory::Allocator& allocator)
    {
        if (tree == nullptr)
            return;
        for (uint32_t i = 0; i < tree->m_NodeCount && !tree->m_NodeArray.IsNull(); i++)
            DestroyBlendTreeNodeConstant(tree->m_NodeArray[i].Get(), allocator);
        allocator.Deallocate(tree->m_NodeArray);
        DestroyRecord(tree, allocator);
    }

    BlendTreeInput* CreateBlendTreeInput(memory::Allocator& allocator) { return allocator.Construct<BlendTreeInput>(alignof(BlendTreeInput)); }
    void DestroyBlendTreeInput(BlendTreeInput* input, memory::Allocator& allocator) { DestroyRecord(input, allocator); }

    // Null means that an allocation failed. A count of 0 gives a valid output without a leaf
    // array, for which EvaluateBlendTree reports duration 1.
    BlendTreeOutput* CreateBlendTreeOutput(uint32_t count, memory::Allocator& allocator)
    {
        BlendTreeOutput* output = allocator.Construct<BlendTreeOutput>(alignof(BlendTreeOutput));
        if (output == nullptr || count == 0)
            return output;
        output->m_Leaves = allocator.ConstructArray<BlendTreeLeafOutput>(count, BlendTreeLeafOutput(), alignof(BlendTreeLeafOutput));
        if (output->m_Leaves == nullptr)
        {
            DestroyRecord(output, allocator);
            return nullptr;
        }
        output->m_Count = count;
        return output;
    }

    void DestroyBlendTreeOutput(BlendTreeOutput* output, memory::Allocator& allocator)
    {
        if (output == nullptr)
            return;
        allocator.Deallocate(static_cast<void*>(output->m_Leaves));
        DestroyRecord(output, allocator);
    }

    // Scratch arrays for EvaluateBlendTree, with one entry per node of the largest tree to be
    // evaluated. The same size is enough for the per-child arrays, because in a validated tree the
    // children of a node are distinct later nodes and so fewer than the nodes.
    BlendTreeWorkspace* CreateBlendTreeWorkspace(uint32_t count, memory::Allocator& allocator)
    {
        BlendTreeWorkspace* workspace = allocator.Construct<BlendTreeWorkspace>(alignof(BlendTreeWorkspace));
        if (workspace == nullptr || count == 0)
            return workspace;
        workspace->m_NodeWeights = allocator.ConstructArray<float>(count, 0.0F);
        workspace->m_ChildWeights = allocator.ConstructArray<float>(count, 0.0F);
        workspace->m_ChildCropIndices = allocator.ConstructArray<int32_t>(count, -1);
        workspace->m_BlendVectors = allocator.ConstructArray<Vector2f>(count, Vector2f(0.0F, 0.0F));
        workspace->m_Count = count;
        // The check waits until all four allocations have been tried, so one call frees whichever
        // of them succeeded.
        if (workspace->m_NodeWeights == nullptr || workspace->m_ChildWeights == nullptr || workspace->m_ChildCropIndices == nullptr ||
            workspace->m_BlendVectors == nullptr)
        {
            DestroyBlendTreeWorkspace(workspace, allocator);
            return nullptr;
        }
        return workspace;
    }

    void DestroyBlendTreeWorkspace(BlendTreeWorkspace* workspace, memory::Allocator& allocator)
    {
        if (workspace == nullptr)
            return;
        allocator.Deallocate(static_cast<void*>(workspace->m_NodeWeights));
        allocator.Deallocate(static_cast<void*>(workspace->m_ChildWeights));
        allocator.Deallocate(static_cast<void*>(workspace->m_ChildCropIndices));
        allocator.Deallocate(static_cast<void*>(workspace->m_BlendVectors));
        DestroyRecord(workspace, allocator);
    }

    // --- weights ---

    float WeightForIndex(const float* thresholds, uint32_t count, uint32_t index, float value)
    {
        // A child's weight is 1 at its own threshold and falls linearly to 0 at the neighbour on
        // the side of value. With thresholds 0 and 1 and value 0.25, child 0 gets (0.25 - 1) / (0
        // - 1) = 0.75 and child 1 gets (0.25 - 0) / (1 - 0) = 0.25.
        const float own = thresholds[index];
        if (value >= own)
        {
            // The last child has no neighbour above it to fade towards, so it keeps its full
            // weight. The first child is treated the same way for values below it.
            if (index + 1 >= count)
                return 1.0F;
            const float next = thresholds[index + 1];
            // value lies past the next threshold, so the blend takes place between later children
            // and this one drops out.
            if (next < value)
                return 0.0F;
            const float denominator = own - next;
            // Equal neighbouring thresholds leave no interval to interpolate over; the child then
            // keeps weight 1 instead of computing 0 / 0.
            return denominator == 0.0F ? 1.0F : (value - next) / denominator;
        }
        if (index == 0)
            return 1.0F;
        const float previous = thresholds[index - 1];
        if (previous > value)
            return 0.0F;
        const float denominator = own - previous;
        return denominator == 0.0F ? 1.0F : (value - previous) / denominator;
    }

    void GetWeights1d(const Blend1dDataConstant& data, float* weights, float value)
    {
        const uint32_t n = data.m_ChildCount;
        if (n == 0)
            return;
        const float* thresholds = data.m_ChildThresholdArray.Get();
        // Values outside the thresholds are pulled to the nearest end: with thresholds 0 and 1, a
        // value of 3 is treated as 1 and the last child gets all the weight.
        value = value < thresholds[0] ? thresholds[0] : (value > thresholds[n - 1] ? thresholds[n - 1] : value);
        for (uint32_t i = 0; i < n; i++)
            weights[i] = WeightForIndex(thresholds, n, i, value);
    }

    // Blends the two children whose directions enclose the blend position, and gives the rest to a
    // child at the origin. The unnamed parameters keep the argument list in line with the freeform
    // functions.
    void GetWeightsSimpleDirectional(const Blend2dDataConstant& data, float* weights, int32_t*, Vector2f*, float x, float y)
    {
        const uint32_t n = data.m_ChildPositionCount;
        const Vector2f* positions = data.m_ChildPositionArray.Get();
        for (uint32_t i = 0; i < n; i++)
            weights[i] = 0.0F;
        if (n == 0)
            return;
        if (n == 1)
        {
            weights[0] = 1.0F;
            return;
        }
        const Vector2f b(x, y);
        // The origin has no direction by which to pick the two sides, so the first child placed
        // there takes everything; without one, the children share evenly.
        if (AtOrigin(b))
        {
            for (uint32_t i = 0; i < n; i++)
                if (AtOrigin(positions[i]))
                {
                    weights[i] = 1.0F;
                    return;
                }
            for (uint32_t i = 0; i < n; i++)
                weights[i] = 1.0F / float(n);
            return;
        }
        // The loop sorts the children by the side of b on which they lie and keeps, for each side,
        // the one closest in direction: the largest dot product of its unit vector with b.
        int32_t centre = -1, sideA = -1, sideB = -1;
        float bestA = -100000.0F, bestB = -100000.0F;
        for (uint32_t i = 0; i < n; i++)
        {
            const Vector2f& p = positions[i];
            if (AtOrigin(p))
            {
                if (centre >= 0)
                    return;  // two centres: nothing is weighted
                centre = int32_t(i);
                continue;
            }
            const Vector2f d = Normalize(p);
            const float dot = Dot(d, b);
            const float cross = d.x * b.y - d.y * b.x;
            // A positive cross product means that b is counterclockwise of this child. A child
            // exactly in line with b has cross product 0 and goes to side B.
            if (cross > 0.0F)
            {
                if (dot > bestA)
                {
                    bestA = dot;
                    sideA = int32_t(i);
                }
            }
            else if (dot > bestB)
            {
                bestB = dot;
                sideB = int32_t(i);
            }
        }
        // With children on one side only there is no pair to blend, and this full weight goes to
        // the centre.
        float centreWeight = 1.0F;
        if (sideA >= 0 && sideB >= 0)
        {
            const Vector2f& pA = positions[sideA];
            const Vector2f& pB = positions[sideB];
            const float det = pA.x * pB.y - pA.y * pB.x;
            // Solves b = wA * pA + wB * pB by Cramer's rule. With pA = (1, 0), pB = (0, 1) and b =
            // (0.25, 0.5), det is 1, wA is 0.25, wB is 0.5 and 0.25 is left for the centre.
            float wA = (pB.y * b.x - pB.x * b.y) / det;
            float wB = (pA.x * b.y - pA.y * b.x) / det;
            centreWeight = 1.0F - wA - wB;
            // b lies beyond the line through the two children. In the same setup b = (1, 1) gives
            // weights 1 and 1 and a centre of -1; dividing by their sum keeps the ratio, here 0.5
            // each, and leaves the centre nothing.
            if (centreWeight < 0.0F)
            {
                const float sum = wA + wB;
                wA /= sum;
                wB /= sum;
                centreWeight = 0.0F;
            }
            else if (centreWeight > 1.0F)
            {
                // wA and wB add up to less than 0, so b points away from the line between the two
                // children and the centre takes everything.
                centreWeight = 1.0F;
                wA = wB = 0.0F;
            }
            weights[sideA] = wA;
            weights[sideB] = wB;
        }
        // Without a child at the origin the centre's weight has no owner and is spread evenly on
        // top of the side weights. For two children with 0.25 and 0.5, the remaining 0.25 makes
        // them 0.375 and 0.625.
        if (centre >= 0)
            weights[centre] = centreWeight;
        else
            for (uint32_t i = 0; i < n; i++)
                weights[i] += centreWeight / float(n);
    }

    // The bound child j puts on the weight of child i, in polar terms: x is an angle and y a
    // difference in distance from the origin, relative to the pair's average distance. It is 1
    // minus the projection of the step from i to the blend position onto the step from i to j. For
    // i at (1, 0), j at (0, 1) and a position halfway between them in angle at distance 1, it is 1
    // - (pi/4 * pi/2) / (pi/2)^2 = 0.5.
    float GetWeightFreeformDirectional(const Blend2dDataConstant& data, Vector2f* vectors, int32_t i, int32_t j, Vector2f blendPosition)
    {
        const uint32_t n = data.m_ChildPositionCount;
        // The pair tables have j as the row and i as the column, the layout PrecomputeFreeform
        // writes; the vector leads from i to j.
        const size_t pair = size_t(j) * n + size_t(i);
        const Vector2f p = data.m_ChildPairVectorArray[pair];
        const float a = data.m_ChildPairAvgMagInvArray[pair];
        const Vector2f& v = vectors[i];
        const float yTerm = p.y * v.y * a;
        // px is the angular part of the step from i to j. The branches replace it when one of the
        // children is at the origin, and the denominator uses the replaced value. With the blend
        // position at the origin, v.x is stored as 0, and px * px treats the position as if it lay
        // in the direction of j.
        float px = p.x, xTerm;
        if (AtOrigin(data.m_ChildPositionArray[i]))
        {
            // Child i has no direction, so its stored pair angle is 0 and the angle of j to the
            // blend position stands in. v.x is 0 as well, so the angle only enlarges the
            // denominator and pulls the bound towards 1.
            px = vectors[j].x;
            xTerm = px * v.x;
        }
        else if (AtOrigin(data.m_ChildPositionArray[j]))
        {
            // With j at the origin, the angle between child i and the blend position takes the
            // place of the pair angle, and its square enters both the numerator and the
            // denominator.
            px = v.x;
            xTerm = v.x * v.x;
        }
        else if (px == 0.0F)
            xTerm = 0.0F;
        else if (AtOrigin(blendPosition))
            xTerm = px * px;
        else
            xTerm = px * v.x;
        const float denominator = p.y * p.y + px * px;
        // Two children at one place bound nothing.
        return denominator > 0.0F ? 1.0F - (yTerm + xTerm) / denominator : 1.0F;
    }

    void GetWeightsFreeformDirectional(const Blend2dDataConstant& data, float* weights, int32_t* cropArray, Vector2f* vectors, float x, float y,
                                       bool preCompute)
    {
        const uint32_t n = data.m_ChildPositionCount;
        const Vector2f* positions = data.m_ChildPositionArray.Get();
        const Vector2f b(x, y);
        const float length = Magnitude(b);
        for (uint32_t i = 0; i < n; i++)
        {
            const Vector2f& p = positions[i];
            const float radial = length - Magnitude(p);
            // An angle needs two directions, so it is 0 when either point is the origin and only
            // the difference in distance remains.
            vectors[i] = AtOrigin(b) || AtOrigin(p) ? Vector2f(0.0F, radial) : Vector2f(SignedAngle(p, b), radial);
        }
        if (preCompute)
        {
            // Sampling pass for PrecomputeFreeform, run before the neighbour lists are filled: it
            // tests all the other children and writes only cropArray, leaving weights untouched.
            RecordClosestBounds(n, cropArray, [&](uint32_t i, uint32_t j) {
                return GetWeightFreeformDirectional(data, vectors, int32_t(i), int32_t(j), b);
            });
            return;
        }
        for (uint32_t i = 0; i < n; i++)
        {
            // Starts from the angle alone: a child straight across from the blend position gets 0,
            // one at a right angle 0.5. The neighbours can only lower this.
            float weight = 1.0F - std::fabs(vectors[i].x) * kInversePi;
            const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
            for (uint32_t k = 0; k < neighbours.m_Count; k++)
            {
                const float h = GetWeightFreeformDirectional(data, vectors, int32_t(i), int32_t(neighbours.m_NeighborArray[k]), b);
                // A bound of 0 or less settles the weight, so the remaining neighbours need no
                // test.
                if (h <= 0.0F)
                {
                    weight = 0.0F;
                    break;
                }
                weight = h < weight ? h : weight;
            }
            weights[i] = weight;
        }
        NormaliseOrShare(weights, n);
    }

    void GetWeightsFreeformCartesian(const Blend2dDataConstant& data, float* weights, int32_t* cropArray, Vector2f* vectors, float x, float y,
                                     bool preCompute)
    {
        const uint32_t n = data.m_ChildPositionCount;
        const Vector2f* positions = data.m_ChildPositionArray.Get();
        const Vector2f b(x, y);
        for (uint32_t i = 0; i < n; i++)
            vectors[i] = b - positions[i];
        // The bound of j on i in plain coordinates: 1 minus the projection of the step from i to
        // the blend position onto the step from i to j, with 1 / |pj - pi|^2 from the table. For i
        // at (0, 0), j at (2, 0) and the position (0.5, 0) it is 1 - (0.5 * 2) * 0.25 = 0.75; with
        // i and j swapped it is 0.25.
        const auto bound = [&](uint32_t i, uint32_t j) {
            const size_t pair = size_t(j) * n + i;
            return 1.0F - Dot(vectors[i], data.m_ChildPairVectorArray[pair]) * data.m_ChildPairAvgMagInvArray[pair];
        };
        if (preCompute)
        {
            RecordClosestBounds(n, cropArray, bound);
            return;
        }
        for (uint32_t i = 0; i < n; i++)
        {
            float weight = 1.0F;
            const MotionNeighborList& neighbours = data.m_ChildNeighborListArray[i];
            for (uint32_t k = 0; k < neighbours.m_Count; k++)
            {
                const uint32_t j = neighbours.m_NeighborArray[k];
                // The sampling does not list a child as its own neighbour. Such an entry would
                // have a zero pair vector and so the bound 1, which limits nothing; skipping it
                // leaves the result the same.
                if (j == i)
                    continue;
                const float h = bound(i, j);
                if (h < 0.0F)
                {
                    weight = 0.0F;
                    break;
                }
                weight = h < weight ? h : weight;
            }
            weights[i] = weight;
        }
        // Coincident children can leave every weight 0: shared evenly then.
        NormaliseOrShare(weights, n);
    }

    // Only clears the weights. A direct node takes them from one parameter per child, and
    // EvaluateBlendTree reads those itself because the input is not passed here.
    void GetWeightsDirect(const BlendDirectDataConstant& data, float* weights)
    {
        for (uint32_t i = 0; i < data.m_ChildBlendEventIDCount; i++)
            weights[i] = 0.0F;
    }

    // Picks the weighting function for the blend type. A node without the matching data, or of an
    // unknown type, leaves weights as they were, so the caller has to clear them first. The
    // freeform types overwrite the workspace's blend vectors.
    void GetWeights(const BlendTreeNodeConstant& node, BlendTreeWorkspace& workspace, float* weights, float x, float y)
    {
        switch (node.m_BlendType)
        {
            case kBlendTree1d:
                if (!node.m_Blend1dData.IsNull())
                    GetWeights1d(*node.m_Blend1dData, weights, x);
                break;
            case kBlendTreeSimpleDirectional2d:
                if (!node.m_Blend2dData.IsNull())
                    GetWeightsSimpleDirectional(*node.m_Blend2dData, weights, workspace.m_ChildCropIndices, workspace.m_BlendVectors, x, y);
                break;
            case kBlendTreeFreeformDirectional2d:
                if (!node.m_Blend2dData.IsNull())
                    GetWeightsFreeformDirectional(*node.m_Blend2dData, weights, workspace.m_ChildCropIndices, workspace.m_BlendVectors, x, y);
                break;
            case kBlendTreeFreeformCartesian2d:
                if (!node.m_Blend2dData.IsNull())
                    GetWeightsFreeformCartesian(*node.m_Blend2dData, weights, workspace.m_ChildCropIndices, workspace.m_BlendVectors, x, y);
                break;
            case kBlendTreeDirect:
                if (!node.m_BlendDirectData.IsNull())
                    GetWeightsDirect(*node.m_BlendDirectData, weights);
                break;
            default:
                break;
        }
    }

    // Fills the pair tables and neighbour lists of a freeform node from its child positions. The
    // table counts must already fit the number of children; with no children there is nothing to
    // do and the result is true. The sampling reads the pair tables, so these are completed first.
    bool PrecomputeFreeform(int32_t blendType, Blend2dDataConstant& data, memory::Allocator& allocator)
    {
        const uint32_t n = data.m_ChildPositionCount;
        const Vector2f* positions = data.m_ChildPositionArray.Get();
        if (n == 0 || data.m_ChildPairVectorCount != n * n || data.m_ChildPairAvgMagInvCount != n * n || data.m_ChildNeighborListCount != n)
            return n == 0;
        for (uint32_t i = 0; i < n; i++)
        {
            if (blendType == kBlendTreeFreeformDirectional2d && i < data.m_ChildMagnitudeCount)
                data.m_ChildMagnitudeArray[i] = Magnitude(positions[i]);
            for (uint32_t j = 0; j < n; j++)
            {
                const Vector2f& pi = positions[i];
                const Vector2f& pj = positions[j];
                const size_t pair = size_t(j) * n + i;
                if (blendType == kBlendTreeFreeformDirectional2d)
                {
                    // 2 / sum is the inverse of the average distance of the two children from the
                    // origin. Distances 1 and 3 give 0.5, so their difference of 2 becomes 1. Two
                    // children at the origin give 0.
                    const float sum = Magnitude(pj) + Magnitude(pi);
                    const float inverse = sum > 0.0F ? 2.0F / sum : 0.0F;
                    data.m_ChildPairAvgMagInvArray[pair] = inverse;
                    const float angle = AtOrigin(pi) || AtOrigin(pj) ? 0.0F : SignedAngle(pi, pj);
                    data.m_ChildPairVectorArray[pair] = Vector2f(angle, (Magnitude(pj) - Magnitude(pi)) * inverse);
                }
                else
                {
                    const Vector2f d = pj - pi;
                    // Coincident children get the factor 0 instead of an infinite one; their bound
                    // on each other is then 1, which limits nothing.
                    const float squared = SqrMagnitude(d);
                    data.m_ChildPairVectorArray[pair] = d;
                    data.m_ChildPairAvgMagInvArray[pair] = squared > 0.0F ? 1.0F / squared : 0.0F;
                }
            }
        }

        // Scratch: weights, crop indices, vectors and the n x n marks.
        const size_t bytes = size_t(n) * (sizeof(float) + sizeof(int32_t) + sizeof(Vector2f)) + size_t(n) * n + 15;
        // With two-float vectors the scratch takes 16 bytes per child, n * n marks and 15 spare
        // bytes: 37 children need 1976 bytes and fit on the stack, 38 need 2067 and go to the
        // temporary heap.
        alignas(16) uint8_t stack[2000];
        void* heap = nullptr;
        uint8_t* scratch = stack;
        if (bytes >= sizeof(stack))
        {
            heap = KORVI_MALLOC_ALIGNED_NULL(kMemTempAlloc, bytes, 16);
            if (heap == nullptr)
                return false;
            scratch = static_cast<uint8_t*>(heap);
        }
        // The arrays are packed one behind the other, the vectors first and the byte marks last,
        // so that each starts at an address its type can use.
        Vector2f* vectors = reinterpret_cast<Vector2f*>(scratch);
        float* weights = reinterpret_cast<float*>(vectors + n);
        int32_t* crops = reinterpret_cast<int32_t*>(weights + n);
        uint8_t* marks = reinterpret_cast<uint8_t*>(crops + n);
        memset(marks, 0, size_t(n) * n);

        Vector2f low(10000.0F, 10000.0F), high(-10000.0F, -10000.0F);
        for (uint32_t i = 0; i < n; i++)
        {
            low.x = positions[i].x < low.x ? positions[i].x : low.x;
            low.y = positions[i].y < low.y ? positions[i].y : low.y;
            high.x = positions[i].x > high.x ? positions[i].x : high.x;
            high.y = positions[i].y > high.y ? positions[i].y : high.y;
        }
        // The box around the positions grows by half its size on each side, so the samples also
        // cover positions outside the children. Children from -1 to 1 are sampled from -2 to 2 in
        // steps of 0.04. half has to be computed before low and high move, and extent after.
        const Vector2f half = (high - low) * 0.5F;
        low -= half;
        high += half;
        const Vector2f extent = high - low;
        // 101 x 101 samples, both borders included. At each one, a child that still has weight
        // marks the neighbour with the smallest bound on it. A neighbour that is the smallest at
        // no sample stays off the list, and evaluation does not test it. Each sample compares all
        // pairs of children, so the cost grows with n * n.
        for (int sy = 0; sy <= 100; sy++)
            for (int sx = 0; sx <= 100; sx++)
            {
                const float x = low.x + extent.x * 0.01F * float(sx);
                const float y = low.y + extent.y * 0.01F * float(sy);
                if (blendType == kBlendTreeFreeformDirectional2d)
                    GetWeightsFreeformDirectional(data, weights, crops, vectors, x, y, true);
                else
                    GetWeightsFreeformCartesian(data, weights, crops, vectors, x, y, true);
                // Row i, column of the limiting neighbour. A mark stays 1 however many samples hit
                // it, so the sum of a row is the length of that child's list.
                for (uint32_t i = 0; i < n; i++)
                    if (crops[i] >= 0)
                        marks[size_t(i) * n + uint32_t(crops[i])] = 1;
            }

        bool made = true;
        for (uint32_t i = 0; i < n && made; i++)
        {
            MotionNeighborList& list = data.m_ChildNeighborListArray[i];
            // The previous list is freed and its count cleared before the new allocation, so a
            // repeated call replaces the lists and a failed one leaves a count of 0.
            allocator.Deallocate(list.m_NeighborArray);
            list.m_Count = 0;
            uint32_t count = 0;
            for (uint32_t k = 0; k < n; k++)
                count += marks[size_t(i) * n + k];
            made = AllocateLinkedArray(list.m_NeighborArray, count, 0U, 4, allocator);
            // Leaves the loop rather than the function, because the heap scratch still has to be
            // freed below.
            if (!made)
                break;
            list.m_Count = count;
            uint32_t at = 0;
            // Scanning k upwards makes the list ascending and free of duplicates.
            for (uint32_t k = 0; k < n; k++)
                if (marks[size_t(i) * n + k] != 0)
                    list.m_NeighborArray[at++] = k;
        }
        if (heap != nullptr)
            KORVI_FREE(kMemTempAlloc, heap);
        return made;
    }

    // --- evaluation ---

    namespace
    {
        // On by default. Switched off, a tree of one leaf takes the general walk, so the results
        // of both paths can be compared.
        bool s_OneLeafShortcut = true;

        // What the walk below gives a tree of one node, a leaf (a state
        // playing one motion, every frame): that leaf at weight 1, in the
        // walk's own operations, without the walk.
        void EvaluateOneLeafTree(const BlendTreeNodeConstant& node, BlendTreeOutput& output, BlendTreeWorkspace& workspace, const AnimationSet& set)
        {
            // The walk leaves 1 in the root's slot of the workspace, so the shortcut does the
            // same.
            workspace.m_NodeWeights[0] = 1.0F;
            if (output.m_Count == 0)
            {
                output.m_Duration = 1.0F;  // no leaf listed: no weight
                return;
            }
            BlendTreeLeafOutput& leaf = output.m_Leaves[0];
            leaf.m_Weight = 1.0F;
            leaf.m_ClipIndex = node.m_ClipID;
            // The inverse of the leaf's duration factor: a factor of 0.5 gives time scale 2, and a
            // clip of length 2 then reports duration 1. A factor of 0 has no inverse and keeps
            // time scale 1.
            leaf.m_TimeScale = node.m_Duration != 0.0F ? 1.0F / node.m_Duration : 1.0F;
            leaf.m_Mirror = node.m_Mirror;
            leaf.m_CycleOffset = node.m_CycleOffset;
            leaf.m_LeafNumber = 0;
            // (The sum of weights is 1: the duration stands.)
            output.m_Duration = 0.0F + std::fabs(ClipLength(set, node.m_ClipID) * node.m_Duration) * 1.0F;
        }
    }

    void SetOneLeafTreeShortcutForTests(bool on) { s_OneLeafShortcut = on; }

    void EvaluateBlendTree(const BlendTreeConstant& tree, const BlendTreeInput& input, BlendTreeOutput& output, BlendTreeWorkspace& workspace,
                           const AnimationSet& set)
    {
        // Marks the slots as empty through the clip index alone. The other fields keep the values
        // of the previous evaluation, so a reader must go by m_ClipIndex before using a slot.
        for (uint32_t i = 0; i < output.m_Count; i++)
            output.m_Leaves[i].m_ClipIndex = kBlendTreeNoClip;
        output.m_Duration = 0.0F;
        const uint32_t count = tree.m_NodeCount;
        if (count == 1 && workspace.m_Count >= 1 && s_OneLeafShortcut && tree.m_NodeArray[0]->IsLeaf())
        {
            EvaluateOneLeafTree(*tree.m_NodeArray[0], output, workspace, set);
            return;
        }
        // Weights are stored by node index, so a tree larger than the workspace is not evaluated
        // at all. It reports the same duration of 1 as a tree without a weighted leaf.
        if (count == 0 || count > workspace.m_Count)
        {
            output.m_Duration = 1.0F;
            return;
        }
        // The root weighs 1, every other node 0 until its parent weighs it
        // (a one-node tree, the usual state, then clears nothing).
        workspace.m_NodeWeights[0] = 1.0F;
        for (uint32_t i = 1; i < count; i++)
            workspace.m_NodeWeights[i] = 0.0F;
        uint32_t records = 0;
        int32_t leafNumber = 0;
        float weightSum = 0.0F;
        float* childWeights = workspace.m_ChildWeights;
        // One forward pass is enough because children have higher indices than their parent: a
        // node's weight is final when the loop reaches it.
        for (uint32_t index = 0; index < count; index++)
        {
            const BlendTreeNodeConstant& node = *tree.m_NodeArray[index];
            const float weight = workspace.m_NodeWeights[index];
            if (node.IsLeaf())
            {
                // Leaves without weight take no slot but still advance leafNumber, so a leaf keeps
                // its number whichever others are weighted. Weighted leaves beyond the output's
                // capacity are dropped and count in neither the duration nor the weight sum.
                if (weight > 0.0F && records < output.m_Count)
                {
                    BlendTreeLeafOutput& leaf = output.m_Leaves[records++];
                    leaf.m_Weight = weight;
                    leaf.m_ClipIndex = node.m_ClipID;
                    leaf.m_TimeScale = node.m_Duration != 0.0F ? 1.0F / node.m_Duration : 1.0F;
                    leaf.m_Mirror = node.m_Mirror;
                    leaf.m_CycleOffset = node.m_CycleOffset;
                    leaf.m_LeafNumber = leafNumber;
                    output.m_Duration += std::fabs(ClipLength(set, node.m_ClipID) * node.m_Duration) * weight;
                    weightSum += weight;
                }
                leafNumber++;
                continue;
            }
            const uint32_t children = node.m_ChildCount;
            if (children == 0)
                continue;
            // A parameter missing from the layout weighs no child (its
            // branch drops out) instead of reusing another node's weights.
            for (uint32_t c = 0; c < children; c++)
                childWeights[c] = 0.0F;
            float x = 0.0F, y = 0.0F;
            // The branches depend on the order of the blend type values: once 1D is handled, the
            // comparison with kBlendTreeFreeformCartesian2d has to take in the 2D types and leave
            // out the direct one.
            if (node.m_BlendType == kBlendTree1d)
            {
                if (FindFloatParameter(input, node.m_BlendEventID, x))
                    GetWeights(node, workspace, childWeights, x, 0.0F);
            }
            else if (node.m_BlendType <= kBlendTreeFreeformCartesian2d)
            {
                if (FindFloatParameter(input, node.m_BlendEventID, x) && FindFloatParameter(input, node.m_BlendEventYID, y))
                    GetWeights(node, workspace, childWeights, x, y);
            }
            else if (node.m_BlendType == kBlendTreeDirect && !node.m_BlendDirectData.IsNull())
            {
                const BlendDirectDataConstant& direct = *node.m_BlendDirectData;
                float sum = 0.0F;
                for (uint32_t c = 0; c < children && c < direct.m_ChildBlendEventIDCount; c++)
                {
                    float value = 0.0F;
                    // The result can be ignored: a missing parameter leaves value at 0, which
                    // gives its child no weight.
                    FindFloatParameter(input, direct.m_ChildBlendEventIDArray[c], value);
                    sum += value;
                    childWeights[c] = value > 0.0F ? value : 0.0F;
                }
                // Only sums above 1 are scaled: 1.5 and 0.5 become 0.75 and 0.25, while 0.2 and
                // 0.1 stay as they are and the branch weighs 0.3 in total.
                if (direct.m_NormalizedBlendValues && sum > 1.0F)
                    for (uint32_t c = 0; c < children; c++)
                        childWeights[c] /= sum;
            }
            // A leaf's weight is thus the product along its path, such as 0.5 * 0.25 = 0.125. The
            // plain assignment relies on each node having one parent; with two, the later one
            // would overwrite the weight from the earlier.
            for (uint32_t c = 0; c < children; c++)
                workspace.m_NodeWeights[node.m_ChildIndices[c]] = childWeights[c] * weight;
        }
        // m_Duration holds the sum of weight times duration, which comes out too short when the
        // weights add up to less than 1. Two leaves at 0.25 with durations 1 and 3 give 1, and
        // dividing by 0.5 yields their average of 2.
        if (weightSum == 0.0F)
            output.m_Duration = 1.0F;
        else if (weightSum < 1.0F)
            output.m_Duration /= weightSum;
    }

    // --- queries ---

    uint32_t GetMaxBlendCount(const BlendTreeConstant& tree, const BlendTreeNodeConstant& node)
    {
        // Estimates how many leaves below this node can carry weight at once, by recursion over
        // the child indices with one for each leaf.
        if (node.IsLeaf())
            return 1;
        const uint32_t n = node.m_ChildCount;
        if (n == 0)
            return 0;
        // A 1D node blends between neighbours in threshold order, so the largest pair of adjacent
        // children counts: child results of 1, 4 and 2 form the pairs 5 and 6 and give 6. A single
        // child forms no pair, so the result starts from the first child.
        if (node.m_BlendType == kBlendTree1d)
        {
            uint32_t largest = GetMaxBlendCount(tree, *tree.m_NodeArray[node.m_ChildIndices[0]]);
            for (uint32_t c = 0; c + 1 < n; c++)
            {
                const uint32_t pair = GetMaxBlendCount(tree, *tree.m_NodeArray[node.m_ChildIndices[c]]) +
                                      GetMaxBlendCount(tree, *tree.m_NodeArray[node.m_ChildIndices[c + 1]]);
                largest = pair > largest ? pair : largest;
            }
            return largest;
        }
        // The other types can weight all their children together, so the counts add up.
        uint32_t sum = 0;
        for (uint32_t c = 0; c < n; c++)
            sum += GetMaxBlendCount(tree, *tree.m_NodeArray[node.m_ChildIndices[c]]);
        return sum;
    }

    uint32_t GetMaxBlendCount(const BlendTreeConstant& tree)
    {
        return tree.m_NodeCount == 0 ? 0 : GetMaxBlendCount(tree, *tree.m_NodeArray[0]);
    }

    namespace
    {
        // Adds the identifier unless the list already has it. The linear search keeps the
        // identifiers in the order of their first appearance.
        void AddBlendValue(dynamic_array<int>& values, uint32_t id)
        {
            if (id == kBlendTreeNoParameter)
                return;
            for (size_t i = 0; i < values.size(); i++)
                if (values[i] == int(id))
                    return;
            values.push_back(int(id));
        }

        // Visits a node before its children. The recursion ends because the children in a
        // validated tree come after their parent.
        void CollectBlendValues(const BlendTreeConstant& tree, uint32_t index, dynamic_array<int>& values)
        {
            const BlendTreeNodeConstant& node = *tree.m_NodeArray[index];
            if (node.m_BlendType == kBlendTreeDirect)
            {
                if (!node.m_BlendDirectData.IsNull())
                    for (uint32_t c = 0; c < node.m_BlendDirectData->m_ChildBlendEventIDCount; c++)
                        AddBlendValue(values, node.m_BlendDirectData->m_ChildBlendEventIDArray[c]);
            }
            else
            {
                AddBlendValue(values, node.m_BlendEventID);
                if (node.m_BlendType != kBlendTree1d)
                    AddBlendValue(values, node.m_BlendEventYID);
            }
            for (uint32_t c = 0; c < node.m_ChildCount; c++)
                CollectBlendValues(tree, node.m_ChildIndices[c], values);
        }
    }

    // Appends without clearing values first, so identifiers already in it are not added again. A
    // null or empty tree adds nothing.
    void GetAllBlendValue(const BlendTreeConstant* tree, dynamic_array<int>& values)
    {
        if (tree != nullptr && tree->m_NodeCount > 0)
            CollectBlendValues(*tree, 0, values);
    }

    uint32_t GetBlendTreeNodeCount(const BlendTreeConstant& tree) { return tree.m_NodeCount; }

    namespace
    {
        // The 2D weighting functions loop over the counts stored in the data but write into an
        // array meant for the node's children, so both must agree.
        bool Validate2dData(const BlendTreeNodeConstant& node)
        {
            const Blend2dDataConstant* data = node.m_Blend2dData.Get();
            const uint32_t n = node.m_ChildCount;
            if (data == nullptr || data->m_ChildPositionCount != n || data->m_ChildPositionArray.IsNull())
                return false;
            // Simple directional weighting reads only the positions, so such a node needs no pair
            // tables or neighbour lists.
            if (node.m_BlendType == kBlendTreeSimpleDirectional2d)
                return true;
            // The product is formed in 64 bits because it could wrap in 32 bits and then match a
            // small stored count: 65536 * 65536 would become 0.
            const uint64_t pairs = uint64_t(n) * n;
            if (data->m_ChildPairVectorCount != pairs || data->m_ChildPairAvgMagInvCount != pairs || data->m_ChildNeighborListCount != n ||
                data->m_ChildPairVectorArray.IsNull() || data->m_ChildPairAvgMagInvArray.IsNull() || data->m_ChildNeighborListArray.IsNull())
                return false;
            for (uint32_t i = 0; i < n; i++)
            {
                const MotionNeighborList& list = data->m_ChildNeighborListArray[i];
                if (list.m_Count > 0 && list.m_NeighborArray.IsNull())
                    return false;
                // Evaluation uses these entries as indices into the blend vectors and pair tables
                // without testing them again, so each must name an existing child.
                for (uint32_t k = 0; k < list.m_Count; k++)
                    if (list.m_NeighborArray[k] >= n)
                        return false;
            }
            return true;
        }

        bool ValidateNodeData(const BlendTreeNodeConstant& node)
        {
            // Evaluation does not pass weight on from a leaf, so a leaf that lists children is
            // rejected.
            if (node.IsLeaf())
                return node.m_ChildCount == 0;
            // A blend node without children needs only a known type, as evaluation skips it before
            // it reads any blend data.
            if (node.m_ChildCount == 0)
                return node.m_BlendType <= kBlendTreeDirect;
            switch (node.m_BlendType)
            {
                case kBlendTree1d:
                    // GetWeights1d runs over the count in the data, not the node's own. A larger
                    // one would write weights beyond the node's children, a smaller one would
                    // leave some without weight.
                    return !node.m_Blend1dData.IsNull() && node.m_Blend1dData->m_ChildCount == node.m_ChildCount &&
                           !node.m_Blend1dData->m_ChildThresholdArray.IsNull();
                case kBlendTreeSimpleDirectional2d:
                case kBlendTreeFreeformDirectional2d:
                case kBlendTreeFreeformCartesian2d:
                    return Validate2dData(node);
                case kBlendTreeDirect:
                    return !node.m_BlendDirectData.IsNull() && node.m_BlendDirectData->m_ChildBlendEventIDCount == node.m_ChildCount &&
                           !node.m_BlendDirectData->m_ChildBlendEventIDArray.IsNull();
                default:
                    return false;
            }
        }
    }

    // The walks above follow nodes and child indices without testing them and depend on the rules
    // checked here. The first violation is reported under the owner's name and ends the check; an
    // empty tree passes.
    bool ValidateBlendTreeConstant(const BlendTreeConstant& tree, const char* owner)
    {
        const uint32_t count = tree.m_NodeCount;
        if (count > 0 && tree.m_NodeArray.IsNull())
        {
            ErrorStringMsg("The blend tree of '%s' is damaged: its node array is missing", owner);
            return false;
        }
        // Each node but the root is the child of exactly one earlier node,
        // so every walk visits it once and after its parent.
        dynamic_array<uint8_t> parented(kMemTempAlloc);
        parented.resize_initialized(count, 0);
        for (uint32_t index = 0; index < count; index++)
        {
            const BlendTreeNodeConstant* node = tree.m_NodeArray[index].Get();
            // The order of the tests matters: the node must exist before its fields are read, and
            // its index array before the loop below uses it.
            if (node == nullptr || (node->m_ChildCount > 0 && node->m_ChildIndices.IsNull()) || !ValidateNodeData(*node))
            {
                ErrorStringMsg("The blend tree of '%s' is damaged: node %u is missing or its data does not fit its children", owner, index);
                return false;
            }
            for (uint32_t c = 0; c < node->m_ChildCount; c++)
            {
                const uint32_t child = node->m_ChildIndices[c];
                // child > index rules out self references and cycles, child < count keeps the
                // index inside the array, and the flag rules out a second parent. If node 0 has
                // the children 1 and 2, node 1 may not name 2 again.
                if (child <= index || child >= count || parented[child] != 0)
                {
                    ErrorStringMsg("The blend tree of '%s' is damaged: node %u names child %u, which is not a node of its own after it", owner,
                                   index, child);
                    return false;
                }
                parented[child] = 1;
            }
        }
        // Starts at 1 because the root cannot be claimed: a child's index has to exceed its
        // parent's. The recursive queries would not reach a node without a parent, although the
        // forward walk would still pass over it.
        for (uint32_t index = 1; index < count; index++)
            if (parented[index] == 0)
            {
                ErrorStringMsg("The blend tree of '%s' is damaged: node %u has no parent", owner, index);
                return false;
            }
        return true;
    }
}
}
