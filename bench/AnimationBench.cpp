// The animation bindings' per-frame and per-bind costs side by side:
// - writing: SetGenericTransformPropertyValues over 100 bound transforms
//   (position, rotation and scale each) against a plain loop calling the
//   same Transform setters without notification from the same values;
// - binding: a warm BindGeneric (one binary search in the kept class
//   record) against the first bind of its class (the type-tree walk that
//   builds the record, then the same search).
// Figures on this shared machine are noisy: run pinned (taskset) and compare
// rows of one run as ratios.
// And the animation assets, side by side with their baselines:
// - 10^6 small allocations (16 to 64 bytes) on the chained allocator and its
//   Reset, against malloc/free of the same sizes and against
//   std::pmr::monotonic_buffer_resource with its release;
// - reading a 1 MB muscle clip (dense samples) with the streamed reader in
//   the native and the swapped byte order, against a memcpy of its bytes;
// - reading a 1 MB controller constant (a parameter layout of 32768 floats
//   with its defaults, and a state whose 1D blend tree has 4096 leaves) in
//   both byte orders, against a memcpy of its bytes;
// - a GetRange hit on a clip of 500 curves, against reading a field;
// - HumanTrait::MuscleFromBone over every bone and axis, against reading
//   the same answers from a plain table.
// - the legacy Animation component: UpdateAnimation of 100 components, each
//   cross-fading two states of 10 position curves, against a plain loop
//   evaluating the same curves, blending them with the same weights and
//   setting the transforms through their public setter.
// Quote the ratios against the baselines of the same run; the machine is
// shared: pin the program to a core (taskset) and repeat interleaved.
// And the animation playables: a mixer of one input of weight exactly 1
// (passed straight through) against the same input at 0.999 (a blend over
// 256 floats with the defaults).
// And the Animator: one frame of both passes (UpdateAvatars) over 100 and
// 1000 generic animators of 20 bones playing a two-layer controller,
// against a plain loop that evaluates the same clips with the core's
// EvaluateClip and blends them with ValueArrayBlend*, and against the same
// animators culled completely (mode 2, nothing visible); and the hashing of
// 16- and 128-character script names (UTF-16) against zlib's crc32 of the
// same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <string>
#include <vector>
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/Animator.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Animation/Director/AnimationMixerPlayable.h"
#include "Runtime/Animation/Director/AnimatorControllerPlayable.h"
#include "Runtime/Animation/Director/ControllerPlayableTestSupport.h"
#include "Runtime/Allocator/BaseAllocator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Director/Core/DirectorManager.h"
#include "Runtime/Animation/AnimationSetBindings.h"
#include "Runtime/Animation/AnimatorGenericBindings.h"
#include "Runtime/Animation/GenericAnimationBindingCache.h"
#include "Runtime/Animation/HumanTrait.h"
#include "Runtime/Animation/Avatar.h"
#include "Runtime/Animation/AvatarBuilder.h"
#include "Runtime/Animation/HumanoidSceneTestSupport.h"
#include "Runtime/anivora/animation/AvatarTestFixture.h"
#include "bench/EngineAllocationCount.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/AnivoraTestSupport.h"
#include "Runtime/anivora/Crc32.h"
#include "Runtime/anivora/animation/BlendTree.h"
#include "Runtime/anivora/animation/Clip.h"
#include "Runtime/anivora/animation/Controller.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/MuscleClipFixture.h"
#include "Runtime/anivora/memory/ChainedAllocator.h"

namespace
{
using namespace KorviEngine::Animation;

// Each transform gets a position, a rotation and a scale binding, so 100 transforms make 300
// bindings over 100 * (3 + 4 + 3) = 1000 floats. The writing rows report items per transform, not
// per binding.
const int kTransforms = 100;

// The function-local static runs the start-up once, however many fixtures ask. The comma keeps the
// order, RuntimeInitialize before the engine, and the remembered result is that of
// InitializeEngineNoGraphics; a failed start is remembered too and not tried again.
bool StartEngineOnce()
{
    static const bool started = (RuntimeInitialize(), InitializeEngineNoGraphics());
    return started;
}

// One clip whose curves are every transform's three channels, all sampled.
class SampledClip final : public AnimationBindingClip
{
public:
    // The curve count is set by hand on the dense clip before the muscle constant is made around
    // it. The caller must pass the number of floats its bindings cover (3 for a position or scale,
    // 4 for a rotation), as nothing here checks the one against the other.
    SampledClip(anivora::memory::Allocator& allocator, std::vector<GenericBinding> bindings, uint32_t curves)
        : m_Allocator(allocator), m_Bindings(std::move(bindings))
    {
        m_Clip = anivora::animation::CreateClipSimple(0, allocator);
        m_Clip->m_DenseClip.m_CurveCount = curves;
        m_Muscle = anivora::animation::CreateClipMuscleConstant(m_Clip, allocator);
    }
    // Gives both records back in the reverse order of their making, the muscle constant before the
    // clip it was made from, to the allocator they came from.
    ~SampledClip()
    {
        anivora::animation::DestroyClipMuscleConstant(m_Muscle, m_Allocator);
        anivora::animation::DestroyClip(m_Clip, m_Allocator);
    }
    const anivora::animation::ClipMuscleConstant* GetRuntimeAsset() const override { return m_Muscle; }
    // The pointer leads into this object's own vector, so it holds as long as the clip does; the
    // vector does not change after construction.
    const GenericBinding* GetGenericBindings(uint32_t& count) const override
    {
        count = uint32_t(m_Bindings.size());
        return m_Bindings.data();
    }
    // The clip has no object-reference curves: a count of zero goes with the null pointer, so a
    // caller must look at the count before it reads.
    const int32_t* GetPPtrCurveMapping(uint32_t& count) const override
    {
        count = 0;
        return nullptr;
    }

private:
    // Held by reference: the allocator must outlive the clip, whose destructor returns its records
    // through it.
    anivora::memory::Allocator& m_Allocator;
    std::vector<GenericBinding> m_Bindings;
    anivora::animation::Clip* m_Clip = nullptr;
    anivora::animation::ClipMuscleConstant* m_Muscle = nullptr;
};

// The bound hierarchy that the writing and the binding rows share. The allocator stands first
// among the members because the constructor's body takes the clip, the set, the constant and the
// values from it.
struct WriteFixture
{
    anivora::memory::AnivoraAllocator allocator{kMemTempAlloc};
    GameObject* root = nullptr;
    std::vector<Transform*> transforms;
    SampledClip* clip = nullptr;
    AnimationSetBindings* set = nullptr;
    AnimatorGenericBindingConstant* constant = nullptr;
    anivora::ValueArray* values = nullptr;

    // Builds from the outside in: the scene, then one binding list that names its children, then
    // the clip, the set, the constant bound to the root, and last a value array in the constant's
    // own layout. Each step reads what the one before it made.
    WriteFixture()
    {
        StartEngineOnce();
        root = &CreateGameObject("Root", "Transform", nullptr);
        std::vector<GenericBinding> bindings;
        for (int i = 0; i < kTransforms; i++)
        {
            // The name serves twice, as the child's name and as the path of its three bindings.
            // The two must stay equal, or the bindings would not lead to this child when the set
            // is bound below the root.
            const std::string name = "T" + std::to_string(i);
            GameObject& go = CreateGameObject(name.c_str(), "Transform", nullptr);
            // The parent is set before anything is bound, since the bindings are resolved from the
            // root downwards by path.
            go.GetComponentTransform().SetParent(&root->GetComponentTransform());
            transforms.push_back(&go.GetComponentTransform());
            for (int bindType : {kBindTypePosition, kBindTypeRotation, kBindTypeScale})
            {
                GenericBinding b;
                CreateTransformBinding(name.c_str(), bindType, b);
                bindings.push_back(b);
            }
        }
        // Ten floats for each transform: 3 of position, 4 of rotation and 3 of scale, 1000 in all.
        clip = new SampledClip(allocator, bindings, uint32_t(kTransforms * 10));
        const AnimationBindingClip* clips[] = {clip};
        set = CreateAnimationSetBindings(clips, 1, allocator);
        // Resolves the set's bindings against the live hierarchy. The constant then holds pointers
        // to the transforms themselves, which the plain loop reads back to find the order of the
        // values.
        constant = CreateAnimatorGenericBindings(*set, root->GetComponentTransform(), nullptr, nullptr, true, allocator);
        values = anivora::CreateValueArray(constant->controllerBindingConstant->m_ValueLayout, allocator);
        // Positions get y = their index and scales x = 2, so the transforms receive values that
        // differ from one another. Rotations stay as CreateValueArray left them.
        for (uint32_t i = 0; i < values->m_PositionCount; i++)
            values->m_PositionValues[i].v[1] = float(i);
        for (uint32_t i = 0; i < values->m_ScaleCount; i++)
            values->m_ScaleValues[i].v[0] = 2.0F;
    }
};

// Made at the first call and kept for the rest of the program, so that every row works on the same
// transforms and values. Each row calls it before its loop, which keeps the building out of the
// figures.
WriteFixture& Fixture()
{
    static WriteFixture* s_Fixture = new WriteFixture();
    return *s_Fixture;
}

void BM_SetGenericTransformPropertyValues(benchmark::State& state)
{
    WriteFixture& f = Fixture();
    float t = 0.0F;
    for (auto _ : state)
    {
        // One float changes per iteration, so the data is not identical from one write to the
        // next. The plain loop changes the same float in the same way, which keeps the two rows
        // comparable.
        f.values->m_PositionValues[0].v[0] = t;
        t += 1.0F;
        SetGenericTransformPropertyValues(*f.constant, *f.values, nullptr);
    }
    // The change messages go out once, after the timed loop, because neither row is meant to
    // measure them. The plain loop ends the same way, so a row does not start with changes left
    // pending by the other.
    f.root->GetComponentTransform().SendTransformChangedToModifiedTransforms();
    state.SetItemsProcessed(state.iterations() * kTransforms);
}
BENCHMARK(BM_SetGenericTransformPropertyValues);

// The floor: the same setters from the same values, each transform's
// values found by a plain index.
void BM_PlainTransformSetterLoop(benchmark::State& state)
{
    // Works out beforehand which slot of each value array belongs to which transform, so that the
    // timed loop does three index reads and three setter calls per transform and no search.
    WriteFixture& f = Fixture();
    // The order the set gave each transform's values.
    std::vector<int> position(kTransforms), rotation(kTransforms), scale(kTransforms);
    {
        // Positions, rotations and scales lie in separate arrays, each in the order of the
        // bindings of its kind, hence three running counters. If the constant listed position of
        // T4, scale of T4, position of T0, then position[4] = 0, scale[4] = 0 and position[0] = 1.
        int p = 0, q = 0, s = 0;
        for (uint32_t i = 0; i < f.constant->transformBindingCount; i++)
        {
            Transform* target = static_cast<Transform*>(f.constant->transformBindings[i].targetObject);
            // Turns the bound pointer back into the index of the fixture's list. Every target must
            // be one of those transforms: a pointer not in the list would give 100, one past the
            // end of the index tables.
            const int index = int(std::find(f.transforms.begin(), f.transforms.end(), target) - f.transforms.begin());
            switch (f.constant->transformBindings[i].bindType)
            {
                case kBindTypePosition: position[size_t(index)] = p++; break;
                case kBindTypeScale: scale[size_t(index)] = s++; break;
                // Rotation is taken as the remaining case, which holds because the fixture makes
                // bindings of three types only. A fourth type added there would be counted as a
                // rotation here and shift the slots after it.
                default: rotation[size_t(index)] = q++; break;
            }
        }
    }
    float t = 0.0F;
    for (auto _ : state)
    {
        // The same moving value as in BM_SetGenericTransformPropertyValues, written to the same
        // shared array.
        f.values->m_PositionValues[0].v[0] = t;
        t += 1.0F;
        for (int i = 0; i < kTransforms; i++)
        {
            const float* pv = f.values->m_PositionValues[position[size_t(i)]].v;
            const float* qv = f.values->m_QuaternionValues[rotation[size_t(i)]].v;
            const float* sv = f.values->m_ScaleValues[scale[size_t(i)]].v;
            f.transforms[size_t(i)]->SetLocalPositionWithoutNotification(Vector3f(pv[0], pv[1], pv[2]));
            f.transforms[size_t(i)]->SetLocalRotationWithoutNotification(Quaternionf(qv[0], qv[1], qv[2], qv[3]));
            f.transforms[size_t(i)]->SetLocalScaleWithoutNotification(Vector3f(sv[0], sv[1], sv[2]));
        }
    }
    f.root->GetComponentTransform().SendTransformChangedToModifiedTransforms();
    state.SetItemsProcessed(state.iterations() * kTransforms);
}
BENCHMARK(BM_PlainTransformSetterLoop);

// A binding to one float field of the Transform component, found by the crc32 of its serialized
// name. Both binding rows use it, so they look for the same entry and differ only in whether the
// class record already exists.
GenericBinding TransformFieldBinding()
{
    GenericBinding b;
    b.path = 0;
    b.attribute = anivora::crc32("m_LocalPosition.x");
    b.classID = kTransformBindingClassID;
    return b;
}

void BM_BindGenericWarm(benchmark::State& state)
{
    WriteFixture& f = Fixture();
    const GenericBinding binding = TransformFieldBinding();
    Transform& target = *f.transforms[0];
    BoundCurve first;
    // Without this bind outside the loop, the first iteration could pay for building the record
    // and spoil the warm figure.
    BindGeneric(binding, target, first);  // builds the class record once
    for (auto _ : state)
    {
        // A fresh result for each bind, so that no iteration can profit from what the one before
        // wrote into it.
        BoundCurve bound;
        benchmark::DoNotOptimize(BindGeneric(binding, target, bound));
        benchmark::DoNotOptimize(bound.valueAddress);
    }
}
BENCHMARK(BM_BindGenericWarm);

// The first bind of a class: the record built from the component's type
// tree, then the same search; the record is given back each time so that
// every iteration is a first.
void BM_BindGenericFirstOfItsClass(benchmark::State& state)
{
    // Builds its own record instead of going through BindGeneric, whose record is kept after the
    // first bind and would make every later iteration a warm one.
    WriteFixture& f = Fixture();
    const GenericBinding binding = TransformFieldBinding();
    Transform& target = *f.transforms[0];
    for (auto _ : state)
    {
        CachedComponentBindings* record = BuildCachedComponentBindings(target, target.GetClassID(), nullptr);
        BoundCurve bound;
        benchmark::DoNotOptimize(BindCachedComponentBinding(*record, binding, &target, &target, bound));
        // The record belongs to this iteration and is destroyed once the search is done. The
        // destruction lies within the timed loop, so the figure covers build, search and release.
        DestroyCachedComponentBindings(record);
    }
}
BENCHMARK(BM_BindGenericFirstOfItsClass);
}

namespace
{
    // Large enough that the allocators have to take many blocks from below: at an average of 37
    // bytes, one round asks for about 37 MB.
    const int kAllocations = 1000000;

    // Since 49 is 7 * 7, i * 7 % 49 equals 7 * (i % 7) and takes seven values. The sizes therefore
    // repeat as 16, 23, 30, 37, 44, 51, 58; i = 9 gives 63 % 49 = 14 and so 30. The largest
    // product, just under 7 million, fits an int. All three allocation rows use this sequence.
    size_t SmallSize(int i) { return 16 + size_t(i * 7 % 49); }

}

static void BM_ChainedAllocatorSmallAllocations(benchmark::State& state)
{
    // One allocator serves all iterations, so whatever Reset leaves in place is there for the next
    // round. The monotonic row differs in this: it makes its resource anew each time.
    anivora::memory::ChainedAllocator allocator;
    for (auto _ : state)
    {
        for (int i = 0; i < kAllocations; i++)
            benchmark::DoNotOptimize(allocator.Allocate(SmallSize(i), 8));
        // Ends the life of the million allocations at once. Without it each iteration would add
        // about another 37 MB.
        allocator.Reset();
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_ChainedAllocatorSmallAllocations)->Unit(benchmark::kMillisecond);

static void BM_MallocFreeSmallAllocations(benchmark::State& state)
{
    // The pointers have to be kept because free needs them one by one, unlike the two rows that
    // release as a whole. The table is made before the loop; writing and reading its 8 bytes per
    // block (on a 64-bit host) is part of the figure.
    std::vector<void*> blocks(kAllocations);
    for (auto _ : state)
    {
        for (int i = 0; i < kAllocations; i++)
            blocks[size_t(i)] = std::malloc(SmallSize(i));
        // Lets the table's contents escape, so that the compiler cannot pair each malloc with its
        // free and drop both.
        benchmark::DoNotOptimize(blocks.data());
        for (int i = 0; i < kAllocations; i++)
            std::free(blocks[size_t(i)]);
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MallocFreeSmallAllocations)->Unit(benchmark::kMillisecond);

static void BM_MonotonicBufferSmallAllocations(benchmark::State& state)
{
    for (auto _ : state)
    {
        // Made inside the loop: every iteration starts again from a first buffer of 4096 bytes and
        // pays for the growth to the full size.
        std::pmr::monotonic_buffer_resource resource(4096);
        for (int i = 0; i < kAllocations; i++)
            benchmark::DoNotOptimize(resource.allocate(SmallSize(i), 8));
        resource.release();
    }
    state.SetItemsProcessed(state.iterations() * kAllocations);
}
BENCHMARK(BM_MonotonicBufferSmallAllocations)->Unit(benchmark::kMillisecond);

namespace
{
    // A muscle clip of about 1 MB: 256 dense curves of 1024 frames.
    dynamic_array<uint8_t>& MuscleClipBytes(bool swap)
    {
        // One cached array for each byte order, made at the first request and kept. The reading
        // rows fetch it before their loops, so the making of the clip is not timed.
        static dynamic_array<uint8_t>* s_Bytes[2] = {nullptr, nullptr};
        dynamic_array<uint8_t>*& bytes = s_Bytes[swap ? 1 : 0];
        if (bytes == nullptr)
        {
            anivora::memory::ChainedAllocator allocator;
            std::vector<int32_t> slots;
            // Slots run from 0 to 154 and then start again, so curve 155 has slot 0 and curve 255
            // has slot 100. What counts here is the number of curves, not that their slots differ.
            for (int32_t s = 0; s < 256; s++)
                slots.push_back(s % 155);
            // The duration is 1023 / 30 seconds: at 30 samples a second that makes 1023 steps and
            // 1024 samples. With 256 curves of 4-byte floats the samples alone take 256 * 1024 * 4
            // = 1,048,576 bytes.
            anivora::test::MuscleClip m =
                anivora::test::MakeMuscleClip(allocator, slots, [](int32_t slot, float t) { return float(slot) * t; }, 1023.0F / 30.0F);
            // Has to happen before the record is written out, since the stored bytes are all that
            // survives this block.
            for (int32_t& index : m.constant->m_IndexArray)
                index = -1;
            // The bytes are a copy in stored form. The clip itself goes away with the local
            // allocator at the end of the block, while the array stays for the rest of the
            // program.
            bytes = new dynamic_array<uint8_t>(swap ? WriteToBytes<true>(*m.constant)
                                                     : WriteToBytes<false>(*m.constant));
        }
        return *bytes;
    }

    // As the assets read their records: room for the whole record reserved
    // first, the record read into it, all of it freed at once.
    template<class T, bool kSwap>
    void ReadRecord(benchmark::State& state, dynamic_array<uint8_t>& bytes, size_t alignment, size_t reserve)
    {
        // One allocator for all iterations, so the loop measures the read and not the making of an
        // allocator.
        anivora::memory::ChainedAllocator allocator;
        for (auto _ : state)
        {
            // Comes before Construct, so that the record and all its arrays can be taken from the
            // reserved room. It is repeated in every iteration because Reset at the end gives the
            // room back.
            allocator.Reserve(reserve);
            T* record = allocator.Construct<T>(alignment);
            // A failed read would make a meaningless fast figure, so the row is reported as an
            // error. The loop must be left after SkipWithError, which the return does.
            if (!anivora::test::ReadStreamed<kSwap>(bytes, *record, allocator))
            {
                state.SkipWithError("the record did not read");
                return;
            }
            benchmark::DoNotOptimize(record);
            // Frees the record together with everything read into it. No destructor of T runs, so
            // this suits records whose arrays all come from the allocator.
            allocator.Reset();
        }
        // Counts the stored bytes, as the memcpy baseline does, so the bytes per second of the
        // rows can be set against each other directly.
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    }

    // The one flag picks both the stored bytes and the reader's mode, so the two cannot disagree.
    template<bool kSwap>
    void ReadMuscleClip(benchmark::State& state)
    {
        dynamic_array<uint8_t>& bytes = MuscleClipBytes(kSwap);
        // Nearly all of this record is float samples, which take as much room in memory as in the
        // stored form. The stored size plus 4096 bytes is therefore asked for, where the
        // controller row asks for double.
        ReadRecord<anivora::animation::ClipMuscleConstant, kSwap>(state, bytes, 8, bytes.size() + 4096);
    }
}

static void BM_ReadMuscleClipNative(benchmark::State& state) { ReadMuscleClip<false>(state); }
BENCHMARK(BM_ReadMuscleClipNative)->Unit(benchmark::kMicrosecond);

static void BM_ReadMuscleClipSwapped(benchmark::State& state) { ReadMuscleClip<true>(state); }
BENCHMARK(BM_ReadMuscleClipSwapped)->Unit(benchmark::kMicrosecond);

namespace
{
    // The baseline of the stored-form reads: the same bytes copied.
    void MemcpyBaseline(benchmark::State& state, const dynamic_array<uint8_t>& bytes)
    {
        // The destination is allocated once, outside the loop, so that only the copy is timed.
        std::vector<uint8_t> out(bytes.size());
        size_t size = bytes.size();
        // Hides the size from the compiler, so the copy is the general one and not one shaped for
        // a known length.
        benchmark::DoNotOptimize(size);
        for (auto _ : state)
        {
            std::memcpy(out.data(), bytes.data(), size);
            benchmark::DoNotOptimize(out.data());
            // Makes the compiler assume that the copied bytes are read. Without it the repeated
            // copies of unchanged data could be merged or dropped.
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    }
}

// The native bytes serve as baseline for both reading rows, as a copy costs the same whatever
// order the bytes are in.
static void BM_ReadMuscleClipMemcpyBaseline(benchmark::State& state) { MemcpyBaseline(state, MuscleClipBytes(false)); }
BENCHMARK(BM_ReadMuscleClipMemcpyBaseline)->Unit(benchmark::kMicrosecond);

namespace
{
    // Built bottom-up, since each Create function takes pointers to parts already made: values and
    // defaults, leaves, root, tree, state, state machine, layer, controller. As with the muscle
    // clip, only the stored bytes are kept, one array per byte order.
    dynamic_array<uint8_t>& ControllerBytes(bool swap)
    {
        static dynamic_array<uint8_t>* s_Bytes[2] = {nullptr, nullptr};
        dynamic_array<uint8_t>*& bytes = s_Bytes[swap ? 1 : 0];
        if (bytes == nullptr)
        {
            using namespace anivora;
            memory::ChainedAllocator a;
            // The 32768 defaults alone are 128 KB of floats; the value layout and the 4097 tree
            // nodes with their arrays make up most of the rest.
            const uint32_t kParameters = 32768, kLeaves = 4096;
            ValueArrayConstant* values = CreateValueArrayConstant(kValueTypeFloat, kParameters, a);
            // Gives the parameters distinct IDs from 1 to 32768, so that none is zero and none is
            // a duplicate.
            for (uint32_t i = 0; i < kParameters; i++)
                values->m_ValueArray[i].m_ID = i + 1;
            ValueArray* defaults = CreateValueArray(values, a);
            // One more than the leaves: slot 0 is for the root and leaf i sits at i + 1.
            std::vector<animation::BlendTreeNodeConstant*> nodes(kLeaves + 1);
            std::vector<uint32_t> children(kLeaves);
            std::vector<float> thresholds(kLeaves);
            for (uint32_t i = 0; i < kLeaves; i++)
            {
                // The children are indices into the node array, hence the same shift by one: child
                // 0 is node 1 and child 4095 is node 4096. The thresholds 0, 1, 2 and so on rise
                // with the child's index, as a 1D blend needs them sorted.
                children[i] = i + 1;
                thresholds[i] = float(i);
                nodes[i + 1] = animation::CreateBlendTreeNodeConstant(i, 1.0F, false, 0.0F, a);
            }
            // Made after the loop because it reads the finished child and threshold arrays.
            nodes[0] = animation::CreateBlendTreeNodeConstant(1, kLeaves, children.data(), thresholds.data(), a);
            animation::BlendTreeConstant* tree = animation::CreateBlendTreeConstant(nodes.data(), kLeaves + 1, a);
            statemachine::StateConstant* state =
                statemachine::CreateStateConstant(nullptr, 0, 1.0F, true, true, &tree, 1, 1, 2, 3, 0, true, false, a);
            statemachine::StateMachineConstant* machine = statemachine::CreateStateMachineConstant(&state, 1, 0, nullptr, 0, nullptr, 0, 1, a);
            animation::LayerConstant* layer = animation::CreateLayerConstant(0, 0, a);
            animation::ControllerConstant* controller = animation::CreateControllerConstant(1, &layer, 1, &machine, values, defaults, 0, a);
            // The whole graph is written from the controller downwards while the local allocator
            // still holds it. Nothing of the graph is used after this line.
            bytes = new dynamic_array<uint8_t>(swap ? WriteToBytes<true>(*controller) : WriteToBytes<false>(*controller));
        }
        return *bytes;
    }

    // Pairs the byte order of the stored record with the reader's, as ReadMuscleClip does.
    template<bool kSwap>
    void ReadController(benchmark::State& state)
    {
        dynamic_array<uint8_t>& bytes = ControllerBytes(kSwap);
        // The records' memory images are larger than their stored form on
        // this host (64-bit alignment of the offsets' targets): twice the bytes.
        ReadRecord<anivora::animation::ControllerConstant, kSwap>(state, bytes, 4, bytes.size() * 2);
    }
}

static void BM_ReadControllerConstantNative(benchmark::State& state) { ReadController<false>(state); }
BENCHMARK(BM_ReadControllerConstantNative)->Unit(benchmark::kMicrosecond);

static void BM_ReadControllerConstantSwapped(benchmark::State& state) { ReadController<true>(state); }
BENCHMARK(BM_ReadControllerConstantSwapped)->Unit(benchmark::kMicrosecond);

static void BM_ReadControllerConstantMemcpyBaseline(benchmark::State& state) { MemcpyBaseline(state, ControllerBytes(false)); }
BENCHMARK(BM_ReadControllerConstantMemcpyBaseline)->Unit(benchmark::kMicrosecond);

namespace
{
    // Returns null when the engine did not start, which both callers turn into a skipped row.
    // Otherwise the clip is made once and shared, with its range already worked out.
    AnimationClip* ClipOf500Curves()
    {
        static AnimationClip* s_Clip = nullptr;
        if (s_Clip == nullptr && StartEngineOnce())
        {
            // The cast is unchecked, so the class ID given here must be the one that produces an
            // AnimationClip.
            s_Clip = static_cast<AnimationClip*>(Object::Produce(74, 0, kMemBaseObject, kCreateObjectDefault));
            s_Clip->SetLegacy(true);
            for (int i = 0; i < 500; i++)
            {
                AnimationCurve curve;
                curve.AddKey(AnimationCurve::Keyframe(0.0F, 0.0F));
                // Each curve ends a hundredth of a second later than the one before: curve 0 at
                // 1.0 and curve 499 at 5.99. The clip's range is thus decided by the last curve,
                // and working it out means looking at all of them.
                curve.AddKey(AnimationCurve::Keyframe(1.0F + float(i) * 0.01F, 1.0F));
                s_Clip->AddFloatCurve(curve, "", 114, "value");
            }
            // Tells the clip that its curves changed, before the range is asked for. The call
            // after it works the range out once, so that the timed calls find it ready.
            s_Clip->ClipWasModified();
            s_Clip->GetRange();
        }
        return s_Clip;
    }
}

static void BM_ClipGetRangeHit(benchmark::State& state)
{
    AnimationClip* clip = ClipOf500Curves();
    if (clip == nullptr)
    {
        state.SkipWithError("no engine");
        return;
    }
    // Nothing modifies the clip within the loop, so each call is answered from the kept range,
    // whatever the number of curves.
    for (auto _ : state)
        benchmark::DoNotOptimize(clip->GetRange());
}
BENCHMARK(BM_ClipGetRangeHit);

static void BM_ClipFieldReadBaseline(benchmark::State& state)
{
    AnimationClip* clip = ClipOf500Curves();
    if (clip == nullptr)
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
    {
        // Makes the compiler treat the pointer as possibly changed, so the field is read again in
        // every iteration and not once before the loop.
        benchmark::DoNotOptimize(clip);
        benchmark::DoNotOptimize(clip->GetSampleRate());
    }
}
BENCHMARK(BM_ClipFieldReadBaseline);

// One iteration covers every bone with its three axes, so the time shown is for kBoneCount * 3
// queries. The table row makes the same number of reads.
static void BM_HumanTraitMuscleFromBone(benchmark::State& state)
{
    for (auto _ : state)
    {
        int sum = 0;
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (int dof = 0; dof < 3; dof++)
            {
                int m = HumanTrait::MuscleFromBone(bone, dof);
                // Forces each answer to be produced separately. The table row does the same,
                // otherwise its reads could be combined into a vector sum and the comparison would
                // be lopsided.
                benchmark::DoNotOptimize(m);
                sum += m;
            }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_HumanTraitMuscleFromBone);

static void BM_MuscleFromBoneTableBaseline(benchmark::State& state)
{
    // Filled from the function itself, so both rows give the same sum. The filling happens before
    // the loop and is not timed.
    static int table[HumanTrait::kBoneCount][3];
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        for (int dof = 0; dof < 3; dof++)
            table[bone][dof] = HumanTrait::MuscleFromBone(bone, dof);
    for (auto _ : state)
    {
        int sum = 0;
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (int dof = 0; dof < 3; dof++)
            {
                int m = table[bone][dof];
                benchmark::DoNotOptimize(m);
                sum += m;
            }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_MuscleFromBoneTableBaseline);

namespace
{
const int kLegacyComponents = 100;
const int kLegacyCurves = 10;

// 100 game objects with an Animation and 10 children each; two clips moving
// every child, the second state fading in over a fade far longer than any run.
struct LegacyFixture
{
    std::vector<GameObject*> roots;
    std::vector<Animation*> components;
    AnimationClip* clips[2] = {nullptr, nullptr};
    // All children in one flat list, in the order of their making: child i of component n is at n
    // * 10 + i, so child 3 of component 2 is at 23. The plain loop counts through the list in this
    // order.
    std::vector<Transform*> children;

    // Five keys half a second apart, so the curve is 2 seconds long. x stays 0, y swings 0,
    // amplitude, 0, amplitude, 0, and z climbs from 0 to 4.
    static AnimationCurveVec3 Wave(float amplitude)
    {
        AnimationCurveVec3 curve;
        for (int k = 0; k <= 4; k++)
            curve.AddKey(AnimationCurveVec3::Keyframe(0.5F * float(k), Vector3f(0.0F, amplitude * float(k % 2), float(k))));
        return curve;
    }

    LegacyFixture()
    {
        StartEngineOnce();
        // The clips differ in name and amplitude only. They must keep the same key times, since
        // the plain loop wraps both with the length of the first.
        for (int c = 0; c < 2; c++)
        {
            AnimationClip* clip = static_cast<AnimationClip*>(Object::Produce(AnimationClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            clip->Reset();
            clip->SetName(c == 0 ? "a" : "b");
            clip->SetLegacy(true);
            // The plain loop imitates this mode with fmod over the clip's length; a change here
            // needs the same change there.
            clip->SetWrapMode(2);
            // Clip a gets amplitudes 1.0 to 1.9 and clip b 2.0 to 2.9, so a cross-fade yields
            // values that neither clip has. The paths C0 to C9 are the names the children get
            // below.
            for (int i = 0; i < kLegacyCurves; i++)
                clip->AddPositionCurve(Wave(float(c + 1) + 0.1F * float(i)), ("C" + std::to_string(i)).c_str());
            clip->ClipWasModified();
            clips[c] = clip;
        }
        for (int n = 0; n < kLegacyComponents; n++)
        {
            GameObject& go = CreateGameObject("Legacy", "Transform", "Animation", nullptr);
            for (int i = 0; i < kLegacyCurves; i++)
            {
                GameObject& child = CreateGameObject(("C" + std::to_string(i)).c_str(), "Transform", nullptr);
                // The hierarchy is complete before the component first updates, since the curves
                // find their targets by name below the component's object.
                child.GetComponentTransform().SetParent(&go.GetComponentTransform());
                children.push_back(&child.GetComponentTransform());
            }
            Animation& animation = *go.QueryComponent<Animation>();
            animation.AddClip(*clips[0]);
            animation.AddClip(*clips[1]);
            animation.SetClip(PPtr<AnimationClip>(clips[0]));
            // Play starts state a, and the fade to b is given a million seconds, or 60 million
            // frames of 1/60 second. Both states therefore stay in play for the whole run, and
            // each update has to evaluate and blend twenty curves per component.
            animation.Play("a", Animation::kStopAll);
            animation.CrossFade("b", 1.0e6F, Animation::kStopAll);
            // A first update at time zero, so that work done once per component falls into the
            // set-up and not into the timed loop.
            animation.UpdateAnimation(0.0);
            roots.push_back(&go);
            components.push_back(&animation);
        }
    }
};

// Shared by the component row and the plain loop, which therefore write to the same transforms. It
// is made once and kept.
LegacyFixture& Legacy()
{
    static LegacyFixture* s_Fixture = new LegacyFixture();
    return *s_Fixture;
}
}

static void BM_LegacyAnimationUpdateCrossFading(benchmark::State& state)
{
    LegacyFixture& f = Legacy();
    double time = 0.0;
    for (auto _ : state)
    {
        // Steps of one sixtieth of a second, kept in a double so that the small steps do not round
        // away as the time grows.
        time += 1.0 / 60.0;
        for (Animation* animation : f.components)
            animation->UpdateAnimation(time);
    }
    benchmark::DoNotOptimize(f.children[0]->GetLocalPosition());
}
BENCHMARK(BM_LegacyAnimationUpdateCrossFading)->Unit(benchmark::kMicrosecond);

// The same curves, wrapped the same way, blended by the states' weights and
// set through the transform's public setter (which tells the hierarchy, as
// the component does once per animated transform).
static void BM_LegacyAnimationPlainCurveLoop(benchmark::State& state)
{
    LegacyFixture& f = Legacy();
    const AnimationClip::Vector3Curves& a = f.clips[0]->GetPositionCurves();
    const AnimationClip::Vector3Curves& b = f.clips[1]->GetPositionCurves();
    // The end of clip a's range, 2 seconds with the keys above. It serves for both clips because
    // their keys lie at the same times.
    const float length = f.clips[0]->GetRange().second;
    double time = 0.0;
    for (auto _ : state)
    {
        time += 1.0 / 60.0;
        // Brings the running time back into the clip: 2.5 seconds becomes 0.5. One value does for
        // all components, as they all play in step.
        const float wrapped = float(std::fmod(time, double(length)));
        size_t child = 0;
        for (int n = 0; n < kLegacyComponents; n++)
        {
            const Animation::AnimationStates& states = f.components[size_t(n)]->GetStates();
            // State 0 is paired with clip a and state 1 with clip b, the order in which they were
            // added. The weights are read and not advanced here, so they stand where the
            // component's last update left them.
            const float wa = states[0]->GetWeight(), wb = states[1]->GetWeight();
            const float sum = wa + wb;
            for (int i = 0; i < kLegacyCurves; i++)
            {
                // Divides by the sum so that the weights need not add up to one: 0.9 and 0.3 give
                // 0.75 of a and 0.25 of b. The sum must not be zero. The curves are evaluated anew
                // for every component although the results repeat, because the component does that
                // work for each object too.
                const Vector3f value = (a[size_t(i)].curve.Evaluate(wrapped) * wa + b[size_t(i)].curve.Evaluate(wrapped) * wb) / sum;
                f.children[child++]->SetLocalPosition(value);
            }
        }
    }
    benchmark::DoNotOptimize(f.children[0]->GetLocalPosition());
}
BENCHMARK(BM_LegacyAnimationPlainCurveLoop)->Unit(benchmark::kMicrosecond);

namespace
{
    // Writes every float of the layout: the cost of a leaf, whatever the mixer does.
    class FillNode : public AnimationPlayable
    {
    public:
        // Sets every value and marks it in the mask as written, so the mixer finds a complete
        // input. The cost of this loop is in both mixer rows alike, and their difference is the
        // mixer's own.
        void ProcessAnimation(const AnimationPlayableEvaluationConstant&, const AnimationPlayableEvaluationInput&,
                              AnimationPlayableEvaluationOutput& output) override
        {
            anivora::ValueArray& values = *output.m_NodeState->m_Values;
            for (uint32_t i = 0; i < values.m_FloatCount; i++)
            {
                values.m_FloatValues[i] = float(i);
                output.m_NodeState->m_ValuesMask->m_FloatValues[i] = true;
            }
        }
    };

    // Runs one mixer with one leaf directly, without a graph around it. Only the weight differs
    // between the rows that call it; layout, defaults and leaf are the same.
    void MixerOfOneInput(benchmark::State& state, float weight)
    {
        anivora::memory::AnivoraAllocator allocator(kMemTempAlloc);
        anivora::ValueArrayConstant* layout = anivora::CreateValueArrayConstant(anivora::kValueTypeFloat, 256, allocator);
        anivora::ValueArray* defaults = anivora::CreateValueArray(layout, allocator);
        // Made from the same layout as the defaults, so that slot i means the same float in the
        // leaf, the mixer and the defaults.
        anivora::animation::AnimationNodeState* out = anivora::animation::CreateAnimationNodeState(*layout, false, false, true, allocator);
        AnimationPlayableEvaluationConstant constant;
        constant.m_ValueLayout = layout;
        constant.m_DefaultValues = defaults;
        AnimationPlayableEvaluationInput input;
        AnimationPlayableEvaluationOutput output;
        output.m_NodeState = out;
        AnimationMixerPlayable* mixer = new AnimationMixerPlayable();
        FillNode* leaf = new FillNode();
        // The connection comes first, because the weight set next belongs to input 0, which the
        // leaf takes as the mixer's first input.
        AnimationPlayable::ConnectNoTopologyChange(leaf, mixer, -1, -1);
        mixer->SetInputWeight(0, weight);
        for (auto _ : state)
        {
            mixer->ProcessAnimation(constant, input, output);
            benchmark::DoNotOptimize(out->m_Values->m_FloatValues[255]);
        }
        // The two are taken apart before either is deleted, so that neither destructor meets a
        // connection to an object already gone.
        Playable::Disconnect(mixer, 0);
        delete leaf;
        delete mixer;
        // Released in the reverse order of creation: the layout goes last, because the node state
        // and the defaults were made from it.
        anivora::animation::DestroyAnimationNodeState(out, allocator);
        anivora::DestroyValueArray(defaults, allocator);
        anivora::DestroyValueArrayConstant(layout, allocator);
    }
}

static void BM_MixerOneInputWeightOne(benchmark::State& state) { MixerOfOneInput(state, 1.0F); }
BENCHMARK(BM_MixerOneInputWeightOne);

// The baseline of the row above.
static void BM_MixerOneInputWeight0999(benchmark::State& state) { MixerOfOneInput(state, 0.999F); }
BENCHMARK(BM_MixerOneInputWeight0999);

// The controller playable, side by side in one run:
// - 1000 frames of a two-layer controller (an additive layer with its own
//   state machine) kept in transitions by a trigger every 20 frames and a
//   jump back every 40, each frame prepared and evaluated; the counters are
//   the allocations through the animation allocators per frame (a clip
//   newly bound to a clip playable makes its clip memory) and the growth of
//   live blocks over every heap per frame (0: what a frame takes it gives back);
// - one frame of a one-clip controller playable (prepare and evaluate)
//   against the core's EvaluateClip of the same clip alone, and the
//   frame's state machine alone.
namespace
{
    // Two straight lines far apart over the one-second clips: A rises from 0 to 10 and B falls
    // from 100 to 80, so a value in transit between them is easy to tell from either.
    float BenchCurveA(float t) { return 10.0F * t; }
    float BenchCurveB(float t) { return 100.0F - 20.0F * t; }

    // A controller playable driven by hand, without an Animator or a director: it has its own
    // frame clock, defaults and output state. Each row that uses it makes one of its own, so the
    // state machine of one row is not moved by another.
    struct ControllerBench
    {
        AnimationClip* clips[2] = {nullptr, nullptr};
        AnimatorController* controller = nullptr;
        AnimatorControllerPlayable* playable = nullptr;
        anivora::memory::AnivoraAllocator allocator{kMemAnimation};
        AnimationPlayableEvaluationConstant constant;
        anivora::ValueArray* defaults = nullptr;
        anivora::animation::AnimationNodeState* state = nullptr;
        FrameData frame;

        // The playable gets its controller and is set playing before the first frame. The defaults
        // and the output state come from the controller's own value layout, so they fit whatever
        // the layers animate.
        explicit ControllerBench(controller_test::Layers layers, controller_test::TransitionKind kind = controller_test::kTrigger)
        {
            StartEngineOnce();
            for (int c = 0; c < 2; c++)
            {
                clips[c] = static_cast<AnimationClip*>(Object::Produce(AnimationClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                clips[c]->Reset();
                controller_test::MakeCurveClip(*clips[c], c == 0 ? "A" : "B", c == 0 ? &BenchCurveA : &BenchCurveB, 1.0F);
            }
            controller = static_cast<AnimatorController*>(Object::Produce(AnimatorController::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            controller->Reset();
            controller_test::BuildTwoStateController(*controller, *clips[0], *clips[1], layers, kind, 0.25F);
            playable = new AnimatorControllerPlayable();
            playable->SetAnimatorController(controller);
            playable->SetPlayState(kPlayStatePlaying);
            const anivora::animation::AnimationSet* set = controller->GetAnimationSetBindings()->animationSet;
            defaults = anivora::CreateValueArray(set->m_ValueLayout, allocator);
            state = anivora::animation::CreateAnimationNodeState(*set->m_ValueLayout, false, false, true, allocator);
            constant = controller_test::ConstantForSet(*set, defaults);
            // One frame during set-up, so that what the playable prepares on its first frame is
            // not charged to the timed ones.
            Frame();
        }
        // The old time is saved before the clock moves, so the two times of a frame lie 1/60
        // second apart; in the other order they would be equal and nothing would advance.
        // PrepareFrame comes first because it moves the state machine, whose outcome the
        // evaluation of the tree then samples.
        void Frame()
        {
            frame.frameId++;
            frame.previousTime = frame.currentTime;
            frame.currentTime.time += 1.0 / 60.0;
            playable->PrepareFrame(frame, nullptr);
            controller_test::EvaluateTree(*playable, constant, state);
        }
    };

    // Adds up the live allocations of every allocator the manager knows, passing over empty slots.
    // The sum covers the whole program, so a difference of two calls means something only while
    // nothing else allocates.
    size_t LiveBlocks()
    {
        MemoryManager& manager = GetMemoryManager();
        size_t blocks = 0;
        for (int i = 0; i < manager.GetAllocatorCount(); i++)
            if (BaseAllocator* allocator = manager.GetAllocatorAtIndex(i))
                blocks += allocator->GetNumberOfAllocations();
        return blocks;
    }
}

static void BM_ControllerPlayableTransitions1000Frames(benchmark::State& state)
{
    static ControllerBench* s_Bench = new ControllerBench(controller_test::kTwoLayersAdditive);
    ControllerBench& b = *s_Bench;
    // Parameters and states are addressed by the crc32 of their names. The result is unsigned and
    // is cast to the int the playable takes.
    const int go = int(anivora::crc32("Go"));
    const int toA = int(anivora::crc32("A"));
    double growth = 0.0;
    double allocations = 0.0;
    for (auto _ : state)
    {
        const size_t before = LiveBlocks();
        const uint64_t allocationsBefore = anivora::memory::AnivoraAllocator::GetAllocationCount();
        // Frames 0, 20, 40 and so on to 980 set the trigger, 50 times in all, and frames 39, 79
        // and so on to 999 jump back to A, 25 times. The pattern repeats every 40 frames and 1000
        // is a multiple of 40, so each iteration ends with a jump to A and the next starts under
        // the same conditions.
        for (int f = 0; f < 1000; f++)
        {
            if (f % 20 == 0)
                b.playable->SetTrigger(go);
            if (f % 40 == 39)
                b.playable->GotoState(0, toA, 0.0F, 0.0F, 0.0F);
            b.Frame();
        }
        // Subtracted as doubles, because the count may also fall: 90 blocks after 100 give -10,
        // where unsigned numbers would wrap to a huge value.
        growth += double(LiveBlocks()) - double(before);
        allocations += double(anivora::memory::AnivoraAllocator::GetAllocationCount() - allocationsBefore);
    }
    // Worked out after the loop, when the number of iterations is final. Each iteration is 1000
    // frames, hence the factor.
    state.counters["live_blocks_per_frame"] = benchmark::Counter(growth / (1000.0 * double(state.iterations())));
    state.counters["allocations_per_frame"] = benchmark::Counter(allocations / (1000.0 * double(state.iterations())));
    benchmark::DoNotOptimize(b.state->m_Values->m_FloatValues[0]);
}
BENCHMARK(BM_ControllerPlayableTransitions1000Frames)->Unit(benchmark::kMillisecond);

static void BM_ControllerPlayableOneClipFrame(benchmark::State& state)
{
    // The static keeps the playable alive over the repeated calls the library makes while it
    // settles on an iteration count, so set-up happens once and the animation carries on from
    // where it was.
    static ControllerBench* s_Bench = new ControllerBench(controller_test::kOneLayer);
    for (auto _ : state)
        s_Bench->Frame();
    benchmark::DoNotOptimize(s_Bench->state->m_Values->m_FloatValues[0]);
}
BENCHMARK(BM_ControllerPlayableOneClipFrame);

// Where the row above spends its time: the one-clip controller's state
// machine alone (the frame's UpdateGraph, without the tree's evaluation).
static void BM_ControllerPlayableOneClipStateMachineOnly(benchmark::State& state)
{
    static ControllerBench* s_Bench = new ControllerBench(controller_test::kOneLayer);
    // Calls the state machine directly and leaves the fixture's frame clock alone; the step equals
    // that of Frame, so the two rows advance the machine equally fast.
    for (auto _ : state)
        s_Bench->playable->UpdateGraph(1.0F / 60.0F);
    benchmark::DoNotOptimize(s_Bench->playable);
}
BENCHMARK(BM_ControllerPlayableOneClipStateMachineOnly);

// The one-clip frame in a state that waits for an exit time: A goes to
// itself at normalised time 0.5 while Flag is set, so that a quarter of the
// frames run the cross-fade into itself and the rest wait for the next
// crossing. (Same baseline as the rows above.)
static void BM_ControllerPlayableWaitingForExitTimeFrame(benchmark::State& state)
{
    // The lambda runs once, so the flag is set a single time after the constructor has already
    // played its first frame. It stays set, which keeps the exit-time transition possible in every
    // timed frame.
    static ControllerBench* s_Bench = [] {
        ControllerBench* bench = new ControllerBench(controller_test::kOneLayer, controller_test::kExitTimes);
        bench->playable->SetBool(int(anivora::crc32("Flag")), true);
        return bench;
    }();
    for (auto _ : state)
        s_Bench->Frame();
    benchmark::DoNotOptimize(s_Bench->state->m_Values->m_FloatValues[0]);
}
BENCHMARK(BM_ControllerPlayableWaitingForExitTimeFrame);

// The baseline of the rows above: the same clip sampled by the core alone.
static void BM_EvaluateClipOfTheOneClipController(benchmark::State& state)
{
    static ControllerBench* s_Bench = new ControllerBench(controller_test::kOneLayer);
    // The clip belongs to the fixture, which is built here for its clip's sake and outlives the
    // loop; its playable is not advanced in this row.
    const anivora::animation::Clip* clip = s_Bench->clips[0]->GetRuntimeAsset()->m_Clip.Get();
    anivora::memory::AnivoraAllocator allocator(kMemAnimation);
    // The memory is kept from one sample to the next, so that the core can continue from the
    // previous time. The output is sized from the same clip and reused.
    anivora::animation::ClipMemory* memory = anivora::animation::CreateClipMemory(clip, allocator);
    anivora::animation::ClipOutput* output = anivora::animation::CreateClipOutput(clip, allocator);
    anivora::animation::ClipInput input;
    for (auto _ : state)
    {
        // Holds the time below the clip's length of one second: after 59/60 the next step starts
        // again near zero.
        input.m_Time = std::fmod(input.m_Time + 1.0F / 60.0F, 1.0F);
        anivora::animation::EvaluateClip(clip, &input, memory, output);
        benchmark::DoNotOptimize(output->m_Values[0]);
    }
    anivora::animation::DestroyClipOutput(output, allocator);
    anivora::animation::DestroyClipMemory(memory, allocator);
}
BENCHMARK(BM_EvaluateClipOfTheOneClipController);

// --- the Animator's frame against the core's own work on the same clips
namespace
{
    const int kAnimatorBones = 20;

    // Bone b rises and falls with its own phase.
    float BoneCurve(int32_t slot, float t) { return std::sin(6.2831853F * t + 0.1F * float(slot)); }

    // Makes one clip with 60 curves, three for each bone. The curves of bone b are slots 3b to 3b
    // + 2, so bone 2 has slots 6, 7 and 8 with phases 0.6, 0.7 and 0.8. The baseline relies on
    // this order when it copies the samples into positions.
    void MakeBoneClip(AnimationClip& clip, const char* name)
    {
        clip.SetName(name);
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < kAnimatorBones * 3; i++)
            slots.push_back(i);
        // Taken from the clip's own allocator, since the constant is handed to the clip and has to
        // last as long as the clip does.
        anivora::test::MuscleClip m = anivora::test::MakeMuscleClip(clip.GetClipAllocator(), slots, &BoneCurve, 1.0F, 60.0F, true);
        clip.SetRuntimeAsset(m.constant, 4096);
        // One binding per bone, in the order of the curves: each position binding covers the next
        // three of them, so 20 bindings account for all 60. The paths are hashes of B0 to B19 and
        // must match the names of the children made below each animator.
        for (int b = 0; b < kAnimatorBones; b++)
        {
            GenericBinding binding;
            binding.path = anivora::crc32(("B" + std::to_string(b)).c_str());
            binding.attribute = 1;  // position
            binding.classID = 4;
            clip.GetBindingConstant().genericBindings.push_back(binding);
        }
    }

    // A set of animators that share one controller and one clock, updated as a batch. The jobs
    // point to the timer inside this object, so it must not be moved or copied once they are
    // filled; AnimatorFrame keeps it on the heap for that reason.
    struct AnimatorFrameBench
    {
        AnimationClip* clips[2] = {nullptr, nullptr};
        AnimatorController* controller = nullptr;
        std::vector<Animator*> animators;
        PlayableController timer;
        dynamic_array<DirectorJob> jobs{kMemAnimation};

        AnimatorFrameBench(int count, int cullingMode)
        {
            StartEngineOnce();
            for (int c = 0; c < 2; c++)
            {
                clips[c] = static_cast<AnimationClip*>(Object::Produce(AnimationClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
                clips[c]->Reset();
                MakeBoneClip(*clips[c], c == 0 ? "A" : "B");
            }
            controller = static_cast<AnimatorController*>(Object::Produce(AnimatorController::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            controller->Reset();
            controller_test::BuildTwoStateController(*controller, *clips[0], *clips[1], controller_test::kTwoLayersAdditive, controller_test::kExitTime,
                                                     0.25F);
            for (int i = 0; i < count; i++)
            {
                GameObject& root = CreateGameObject(("R" + std::to_string(i)).c_str(), "Transform", "Animator", nullptr);
                for (int b = 0; b < kAnimatorBones; b++)
                {
                    // The names repeat under every root. A path is looked up below its own
                    // animator, so the equal names do not get in each other's way.
                    GameObject& bone = CreateGameObject(("B" + std::to_string(b)).c_str(), "Transform", nullptr);
                    bone.GetComponentTransform().SetParent(&root.GetComponentTransform());
                }
                Animator* animator = root.QueryComponent<Animator>();
                animator->SetRuntimeAnimatorController(controller);
                // Must come before Jobs, which asks each animator for its controller playable.
                animator->Prepare();
                animators.push_back(animator);
            }
            Jobs();
            // A few visible frames first: the first evaluation is never culled.
            for (int f = 0; f < 3; f++)
                Frame();
            // The mode is changed after the frames above, so that even animators to be culled have
            // been evaluated once.
            for (Animator* a : animators)
                a->SetCullingMode(cullingMode);
            // The jobs hold raw pointers to the playables, so the list is filled again after the
            // animators were changed instead of relying on the old ones.
            Jobs();
        }
        // Clears first, so that it can be called repeatedly without an animator appearing twice.
        // All the jobs get the same timer and so move by the same step.
        void Jobs()
        {
            jobs.clear();
            for (Animator* a : animators)
                jobs.push_back(DirectorJob{&timer, a, 0, a->GetControllerPlayable(), 0});
        }
        void Frame()
        {
            // The clock is moved before the update, because the jobs refer to it: every animator
            // sees the same new step. Both passes then run inside UpdateAvatars.
            timer.Tick(1.0F / 60.0F);
            Animator::UpdateAvatars(jobs, true, true, true);
        }
    };

    // Makes each combination at its first use and keeps it, so its set-up is not repeated. The
    // culling mode is used as an index and must be 0, 1 or 2.
    AnimatorFrameBench& AnimatorFrame(int count, int cullingMode)
    {
        static AnimatorFrameBench* s_Benches[2][3] = {};
        // Counts are told apart only as up to 100 or above. That fits the rows' 100 and 1000, but
        // a further row with 500 would share the slot of 1000 and get whichever set was made
        // first.
        AnimatorFrameBench*& b = s_Benches[count > 100 ? 1 : 0][cullingMode];
        if (b == nullptr)
            b = new AnimatorFrameBench(count, cullingMode);
        return *b;
    }
}

static void BM_AnimatorUpdateAvatars(benchmark::State& state)
{
    AnimatorFrameBench& b = AnimatorFrame(int(state.range(0)), Animator::kCullAlwaysAnimate);
    for (auto _ : state)
        b.Frame();
    // Reads a bone of the first animator after the loop, so the written result is used.
    benchmark::DoNotOptimize(b.animators[0]->GetGameObject().GetComponentTransform().GetChild(0).GetLocalPosition());
}
BENCHMARK(BM_AnimatorUpdateAvatars)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

static void BM_AnimatorUpdateAvatarsCulledCompletely(benchmark::State& state)
{
    // Takes the count from the row's argument but a set of animators of its own, apart from those
    // that are always animated, so the culling mode of one row does not leak into the other.
    AnimatorFrameBench& b = AnimatorFrame(int(state.range(0)), Animator::kCullCompletely);
    for (auto _ : state)
        b.Frame();
}
BENCHMARK(BM_AnimatorUpdateAvatarsCulledCompletely)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The baseline: per animator, both layers' clips sampled by the core, their
// positions put in a value array each and blended with the same calls the
// playables use (each layer at full weight onto the defaults).
static void BM_AnimatorBaselineEvaluateClipAndBlend(benchmark::State& state)
{
    // The fixture is used here for its two clips alone; the set of 100 does whatever the row's
    // count is, because all the sets make their clips the same way.
    AnimatorFrameBench& b = AnimatorFrame(100, Animator::kCullAlwaysAnimate);
    const int count = int(state.range(0));
    anivora::memory::AnivoraAllocator allocator(kMemAnimation);
    const anivora::ValueArrayConstant* layout = anivora::CreateValueArrayConstant(anivora::kValueTypePosition, kAnimatorBones, allocator);
    struct PerAnimator
    {
        // Each animator has its own memory, outputs and arrays, for both layers, so that the
        // baseline also walks through memory that grows with the count and is not served from one
        // warm buffer.
        anivora::animation::ClipMemory* memory[2];
        anivora::animation::ClipOutput* output[2];
        anivora::ValueArray* layer[2];
        anivora::ValueArray* result;
    };
    std::vector<PerAnimator> per(static_cast<size_t>(count));
    const anivora::animation::Clip* curves[2] = {b.clips[0]->GetRuntimeAsset()->m_Clip.Get(), b.clips[1]->GetRuntimeAsset()->m_Clip.Get()};
    for (PerAnimator& p : per)
    {
        for (int l = 0; l < 2; l++)
        {
            p.memory[l] = anivora::animation::CreateClipMemory(curves[l], allocator);
            p.output[l] = anivora::animation::CreateClipOutput(curves[l], allocator);
            p.layer[l] = anivora::CreateValueArray(layout, allocator);
        }
        p.result = anivora::CreateValueArray(layout, allocator);
    }
    anivora::ValueArray* defaults = anivora::CreateValueArray(layout, allocator);
    // The mask lets every value through. The accumulated mask and the weights are working space,
    // shared by all animators because one blend is finished before the next begins.
    anivora::ValueArrayMask* mask = anivora::CreateValueArrayMask(layout, allocator);
    anivora::ValueArrayMask* accumulated = anivora::CreateValueArrayMask(layout, allocator);
    anivora::ValueArrayWeight* weights = anivora::CreateValueArrayWeight(layout, allocator);
    anivora::SetValueMask(mask, true);
    anivora::animation::ClipInput input;
    for (auto _ : state)
    {
        input.m_Time = std::fmod(input.m_Time + 1.0F / 60.0F, 1.0F);
        for (PerAnimator& p : per)
        {
            // Begin, one node call per layer, then end: the accumulated mask is started afresh for
            // each animator, so nothing of the animator before it enters the blend.
            anivora::ValueArrayBlendBegin(*accumulated);
            for (int l = 0; l < 2; l++)
            {
                anivora::animation::EvaluateClip(curves[l], &input, p.memory[l], p.output[l]);
                const float* v = p.output[l]->m_Values;
                // Unpacks the flat samples into positions: bone 2 takes v[6], v[7] and v[8], the
                // three slots MakeBoneClip gave it.
                for (int i = 0; i < kAnimatorBones; i++)
                {
                    p.layer[l]->m_PositionValues[i].v[0] = v[3 * i];
                    p.layer[l]->m_PositionValues[i].v[1] = v[3 * i + 1];
                    p.layer[l]->m_PositionValues[i].v[2] = v[3 * i + 2];
                }
                // The first layer enters with weight 1 and the second with 0.5, so a total of 1.5
                // has been added up when ValueArrayBlendEnd closes the blend with the defaults.
                anivora::ValueArrayBlendNode(*p.result, *weights, *accumulated, *p.layer[l], *mask, l == 0 ? 1.0F : 0.5F);
            }
            anivora::ValueArrayBlendEnd(*p.result, *accumulated, *weights, defaults);
        }
        benchmark::DoNotOptimize(per[0].result->m_PositionValues[0].v[1]);
    }
}
BENCHMARK(BM_AnimatorBaselineEvaluateClipAndBlend)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

namespace
{
    // Steps through the alphabet by seven: a, h, o, v, c and so on. As 7 and 26 have no common
    // factor, all 26 letters appear before one repeats. Every unit is plain ASCII, which the zlib
    // row depends on.
    std::vector<uint16_t> ScriptName(int length)
    {
        std::vector<uint16_t> name;
        for (int i = 0; i < length; i++)
            name.push_back(uint16_t('a' + (i * 7) % 26));
        return name;
    }
}

static void BM_AnimatorScriptingStringToCRC32(benchmark::State& state)
{
    const std::vector<uint16_t> name = ScriptName(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Animator::ScriptingStringToCRC32(name.data(), name.size()));
}
BENCHMARK(BM_AnimatorScriptingStringToCRC32)->Arg(16)->Arg(128);

// The baseline: zlib's crc32 of the name's bytes.
static void BM_AnimatorZlibCrc32OfTheName(benchmark::State& state)
{
    const std::vector<uint16_t> name = ScriptName(int(state.range(0)));
    // Narrows each 16-bit unit to one byte, which loses nothing for ASCII letters. A name of 16
    // units becomes 16 bytes and not 32, so zlib hashes one byte per character.
    std::string bytes(name.begin(), name.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}
BENCHMARK(BM_AnimatorZlibCrc32OfTheName)->Arg(16)->Arg(128);
// The avatar's muscle queries and the run-time avatar builder, side by side:
// - GetZYRoll and GetZYPostQ over every bone of the T-pose humanoid (with
//   fingers) and a set of muscle values and rotations, against the same
//   maths written with the library's sinf, cosf and atanf (the counters are
//   the largest difference of any quaternion component);
// - building a 60-transform humanoid through BuildAvatar, with the engine
//   allocations counted per build (the temporary chain's blocks and the
//   avatar's one copy, besides the lists and strings of the collection).
namespace
{
    // The avatar under test together with the inputs of both muscle queries. The test humanoid is
    // a member, so its records live as long as the avatar that was given them.
    struct MuscleQueryBench
    {
        anivora::test::HumanAvatar human;
        Avatar* avatar = nullptr;
        std::vector<Vector3f> muscles;
        std::vector<Quaternionf> rotations;
        MuscleQueryBench()
        {
            StartEngineOnce();
            avatar = static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
            avatar->Reset();
            avatar->SetAsset(human.avatar, TOSVector());
            for (int i = 0; i < 16; i++)
            {
                // Runs from -1 to 0.95 in steps of 0.13 and turns positive at i = 8. The y value
                // has the opposite sign of x, so both the lower and the upper limit of an axis are
                // exercised.
                const float a = 0.13F * float(i) - 1.0F;
                muscles.push_back(Vector3f(a, -0.7F * a, 0.4F * a + 0.1F));
                const float h = 0.5F * a;
                // The four components do not make a unit quaternion by themselves (for a = -1 the
                // squared length is about 1.06), so they are normalised before use.
                rotations.push_back(NormalizeSafe(Quaternionf(std::sin(h), 0.3F * std::sin(h), -0.2F, std::cos(h))));
            }
        }
        // Looks up the limits, signs and frame rotations of a bone through its skeleton node. Null
        // means that the avatar lacks the bone, for which the library forms return the identity.
        // The axes index of a mapped node is used unchecked, so it must be valid.
        const math::Axes* Axes(int bone) const
        {
            const anivora::animation::AvatarConstant* c = avatar->GetAsset();
            const int node = HumanTrait::GetBoneId(c, bone);
            const anivora::skeleton::Skeleton* s = c->m_Human->m_Skeleton.Get();
            return node < 0 ? nullptr : &s->m_AxesArray[s->m_Node[node].m_AxesId];
        }
    };
    MuscleQueryBench& MuscleBench()
    {
        static MuscleQueryBench* s_Bench = new MuscleQueryBench();
        return *s_Bench;
    }

    // The library forms of the same maths.
    float LibraryUnproject(float m, float mn, float mx)
    {
        // Muscle value to angle: a negative value is scaled by the lower limit and the others by
        // the upper one, so -0.5 with a lower limit of -0.8 gives -0.4. A limit of zero locks that
        // side at 0; a limit on the wrong side of zero lets the value through unscaled.
        if (m < 0.0F)
            return mn < 0.0F ? -m * mn : (mn > 0.0F ? m : 0.0F);
        return mx > 0.0F ? m * mx : (mx < 0.0F ? m : 0.0F);
    }
    float LibraryProject(float a, float mn, float mx)
    {
        // The inverse, angle to muscle value: -0.4 with a lower limit of -0.8 gives -0.5. The same
        // three cases apply, and the division is reached only when the limit is not zero.
        if (a < 0.0F)
            return mn < 0.0F ? -a / mn : (mn > 0.0F ? a : 0.0F);
        return mx > 0.0F ? a / mx : (mx < 0.0F ? a : 0.0F);
    }
    float LibraryHalfTangent(float a, float sign)
    {
        // Folds the size of the angle by full turns, then gives it the sign of the input again.
        // Half of it is held just below a quarter turn in the next step, so the cosine does not
        // reach zero and the tangent stays finite. An angle of 1.0 gives tan(0.5), about 0.546.
        const float r = std::fmod(std::fabs(a) + 3.14159265F, 6.2831853F) - 3.14159265F;
        const float h = std::fmax(-1.5707954F, std::fmin(1.5707954F, 0.5F * std::copysign(r, a)));
        const float t = sinf(h) / cosf(h);
        // The sign of the axis is applied last, to the tangent, which is the same as turning the
        // angle the other way.
        return sign < 0.0F ? -t : t;
    }
    Quaternionf LibraryZYRoll(const math::Axes* axes, const Vector3f& m)
    {
        if (axes == nullptr)
            return Quaternionf::identity();
        const float in[3] = {m.x, m.y, m.z};
        float t[3];
        for (int k = 0; k < 3; k++)
            t[k] = LibraryHalfTangent(LibraryUnproject(in[k], axes->m_Limit.m_Min[k], axes->m_Limit.m_Max[k]), axes->m_Sgn[k]);
        // The product (0, t1, t2, 1) * (t0, 0, 0, 1) written out: the swing about y and z times
        // the twist about x, with w equal to 1 before normalising. The length is therefore at
        // least 1 and the division below cannot meet zero.
        Quaternionf q(t[0], t[1] + t[0] * t[2], t[2] - t[0] * t[1], 1.0F);
        const float n = 1.0F / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternionf(q.x * n, q.y * n, q.z * n, q.w * n);
    }
    // The quaternion product a * b, with w last. As a rotation it applies b first and then a, so
    // the order of the arguments matters in every use below.
    Quaternionf Mul(const Quaternionf& a, const Quaternionf& b)
    {
        return Quaternionf(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                           a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    }
    // Equals the inverse for unit quaternions only, which is why the callers normalise
    // intermediate results with Unit first.
    Quaternionf Conj(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }
    // The argument must not be zero: there is no guard, and the division would give values that
    // are not finite.
    Quaternionf Unit(const Quaternionf& q)
    {
        const float n = 1.0F / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        return Quaternionf(q.x * n, q.y * n, q.z * n, q.w * n);
    }
    Quaternionf FromStorage(const math::float4_storage& s) { return Quaternionf(s[0], s[1], s[2], s[3]); }
    // The twist-first record type the humanoid tables give every bone.
    Quaternionf LibraryZYPostQ(const math::Axes* axes, const Quaternionf& parent, const Quaternionf& rotation)
    {
        if (axes == nullptr)
            return Quaternionf::identity();
        const Quaternionf pre = FromStorage(axes->m_PreQ), post = FromStorage(axes->m_PostQ);
        // Takes the rotation relative to its parent, then carries it from the bone's own frame
        // into the frame of its axes, where x is the twist and y and z are the swing.
        const Quaternionf r = Unit(Mul(Mul(Conj(pre), Unit(Mul(Conj(parent), rotation))), post));
        // Near a half turn w goes to zero. The small replacement keeps the three quotients below
        // finite.
        const float w = std::fabs(r.w) < 1e-6F ? 1e-6F : r.w;
        const float X = r.x / w, Y = r.y / w, Z = r.z / w, d = 1.0F + X * X;
        // Solves the product in LibraryZYRoll for its half tangents. With t0 = 0.5, t1 = 0.2 and
        // t2 = 0.4 the quotients are X = 0.5, Y = 0.4, Z = 0.3 and d = 1.25; then (0.4 - 0.15) /
        // 1.25 = 0.2 and (0.3 + 0.2) / 1.25 = 0.4 come back. d is at least 1, so it is a harmless
        // divisor.
        const float tv[3] = {X, (Y - X * Z) / d, (Z + X * Y) / d};
        float t[3];
        // Starts at 1: the twist about x is left out, so only the swing goes into the result.
        for (int k = 1; k < 3; k++)
        {
            // Undoes LibraryHalfTangent: the axis sign first, then twice the arc tangent for the
            // full angle.
            const float a = 2.0F * atanf(axes->m_Sgn[k] < 0.0F ? -tv[k] : tv[k]);
            const float m = LibraryProject(a, axes->m_Limit.m_Min[k], axes->m_Limit.m_Max[k]);
            // The way to the muscle value and back leaves an angle as it was, apart from rounding,
            // unless the limit on its side is zero: then it comes back as 0, so a locked axis
            // drops out of the swing.
            t[k] = LibraryHalfTangent(LibraryUnproject(m, axes->m_Limit.m_Min[k], axes->m_Limit.m_Max[k]), axes->m_Sgn[k]);
        }
        const Quaternionf swing = Unit(Quaternionf(0.0F, t[1], t[2], 1.0F));
        const Quaternionf bone = Unit(Mul(Mul(pre, swing), Conj(post)));
        // Puts the limited swing back under the parent. Since bone ends in the conjugate of post,
        // multiplying by a unit post cancels it, and the result amounts to parent * pre * swing.
        return Unit(Mul(Mul(parent, bone), post));
    }
    float LargestDifference(const Quaternionf& a, const Quaternionf& b)
    {
        // q and -q are the same rotation, so b is flipped when the dot product is negative.
        // Comparing (0, 0, 0, 1) with (0, 0, 0, -1) thus gives 0 and not 2.
        const float s = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0F ? -1.0F : 1.0F;
        return std::fmax(std::fmax(std::fabs(a.x - s * b.x), std::fabs(a.y - s * b.y)), std::fmax(std::fabs(a.z - s * b.z), std::fabs(a.w - s * b.w)));
    }
}

static void BM_AvatarGetZYRoll(benchmark::State& state)
{
    MuscleQueryBench& b = MuscleBench();
    // The comparison with the library form runs before the timed loop, over the same bones and
    // muscle values the loop uses, so the counter speaks for exactly the timed queries and costs
    // them nothing.
    float worst = 0.0F;
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        for (const Vector3f& m : b.muscles)
            worst = std::fmax(worst, LargestDifference(b.avatar->GetZYRoll(bone, m), LibraryZYRoll(b.Axes(bone), m)));
    for (auto _ : state)
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (const Vector3f& m : b.muscles)
                benchmark::DoNotOptimize(b.avatar->GetZYRoll(bone, m));
    state.counters["max_error"] = worst;
}
BENCHMARK(BM_AvatarGetZYRoll)->Unit(benchmark::kMicrosecond);

static void BM_GetZYRollLibraryBaseline(benchmark::State& state)
{
    MuscleQueryBench& b = MuscleBench();
    // The axes are looked up in advance, so this row times the maths alone, while GetZYRoll has to
    // find them from the bone's index in each call.
    std::vector<const math::Axes*> axes;
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        axes.push_back(b.Axes(bone));
    for (auto _ : state)
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (const Vector3f& m : b.muscles)
                benchmark::DoNotOptimize(LibraryZYRoll(axes[size_t(bone)], m));
}
BENCHMARK(BM_GetZYRollLibraryBaseline)->Unit(benchmark::kMicrosecond);

static void BM_AvatarGetZYPostQ(benchmark::State& state)
{
    MuscleQueryBench& b = MuscleBench();
    // A fixed tilted parent, normalised because the maths takes its conjugate as its inverse. The
    // baseline row uses the same one.
    const Quaternionf parent = NormalizeSafe(Quaternionf(0.1F, 0.2F, 0.0F, 1.0F));
    float worst = 0.0F;
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        for (const Quaternionf& q : b.rotations)
            worst = std::fmax(worst, LargestDifference(b.avatar->GetZYPostQ(bone, parent, q), LibraryZYPostQ(b.Axes(bone), parent, q)));
    for (auto _ : state)
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (const Quaternionf& q : b.rotations)
                benchmark::DoNotOptimize(b.avatar->GetZYPostQ(bone, parent, q));
    state.counters["max_error"] = worst;
}
BENCHMARK(BM_AvatarGetZYPostQ)->Unit(benchmark::kMicrosecond);

static void BM_GetZYPostQLibraryBaseline(benchmark::State& state)
{
    MuscleQueryBench& b = MuscleBench();
    const Quaternionf parent = NormalizeSafe(Quaternionf(0.1F, 0.2F, 0.0F, 1.0F));
    std::vector<const math::Axes*> axes;
    for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
        axes.push_back(b.Axes(bone));
    for (auto _ : state)
        for (int bone = 0; bone < HumanTrait::kBoneCount; bone++)
            for (const Quaternionf& q : b.rotations)
                benchmark::DoNotOptimize(LibraryZYPostQ(axes[size_t(bone)], parent, q));
}
BENCHMARK(BM_GetZYPostQLibraryBaseline)->Unit(benchmark::kMicrosecond);

static void BM_BuildAvatar60Transforms(benchmark::State& state)
{
    StartEngineOnce();
    static anivora::test::CountingAllocator* s_Allocator = new anivora::test::CountingAllocator();
    anivora::test::HumanoidOptions options;
    options.fingers = true;
    // Built once and kept, as are the allocator it lives in and the scene made from it. The
    // allocator must therefore not be given a shorter life than this object.
    static anivora::test::Humanoid s_Humanoid = [&] {
        anivora::test::Humanoid h = anivora::test::MakeHumanoid(*s_Allocator, options);
        // The local pose follows from the global one and has to be there before the scene and the
        // description, which both start from it.
        anivora::skeleton::SkeletonPoseComputeLocal(h.skeleton, h.globalPose, h.localPose);
        return h;
    }();
    static std::vector<GameObject*> s_Nodes = [] {
        std::vector<GameObject*> nodes = HumanoidScene::MakeHumanoidScene(s_Humanoid, *s_Humanoid.localPose);
        // Five plain objects that are no bones of the humanoid. They bring the hierarchy up to the
        // 60 transforms that the check below insists on, so a change in the humanoid's size needs
        // a new count here.
        for (int i = 0; i < 5; i++)
            CreateGameObject(("Prop" + std::to_string(i)).c_str(), "Transform", nullptr)
                .GetComponentTransform()
                .SetParent(&nodes[1]->GetComponentTransform(), Transform::kLocalPositionStays);
        return nodes;
    }();
    static const HumanDescription s_Description = HumanoidScene::MakeHumanoidDescription(s_Humanoid, *s_Humanoid.localPose);
    Avatar* avatar = static_cast<Avatar*>(Object::Produce(Avatar::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
    avatar->Reset();
    AvatarBuilder::Options build;
    build.avatarType = kHumanoid;
    EngineAllocationCount count;
    count.Start();
    // Built once under the engine's allocation counter. The returned text is empty on success and
    // otherwise says what went wrong.
    const KorviStr first = AvatarBuilder::BuildAvatar(*avatar, *s_Nodes[0], s_Description, build);
    const size_t engineAllocations = count.Stop();
    // The core's allocations are counted over a second build, when the avatar already holds an
    // asset, as it does in every timed iteration.
    const uint64_t coreBefore = anivora::memory::AnivoraAllocator::GetAllocationCount();
    AvatarBuilder::BuildAvatar(*avatar, *s_Nodes[0], s_Description, build);
    const uint64_t coreAllocations = anivora::memory::AnivoraAllocator::GetAllocationCount() - coreBefore;
    // Makes sure that the row measures what its name says. The order of the tests matters: the
    // asset is looked into only after it was found not to be null.
    if (!first.empty() || avatar->GetAsset() == nullptr || avatar->GetAsset()->m_AvatarSkeleton->m_Count != 60)
    {
        state.SkipWithError(first.empty() ? "not 60 transforms" : first.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(AvatarBuilder::BuildAvatar(*avatar, *s_Nodes[0], s_Description, build));
    // Both counts come from the untimed builds above, so the counting does not weigh on the
    // figure.
    state.counters["engine_allocations_per_build"] = double(engineAllocations);
    state.counters["core_allocations_per_build"] = double(coreAllocations);
    DestroySingleObject(avatar);
}
BENCHMARK(BM_BuildAvatar60Transforms)->Unit(benchmark::kMicrosecond);
