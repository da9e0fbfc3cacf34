// A stored avatar constant and a stored muscle clip, read as their loaders
// read them and kept only if their checks accept them, then three frames of
// the humanoid evaluation: the clip's root motion, values and human pose,
// then the avatar's stages (pivot, motion, retargeting, IK, the body),
// with each frame's inputs (times, speeds, the feet pivot, goal weights and
// offsets, IK on or off) taken from the bytes after the two records. Every
// pose, goal and transform a frame gives must be finite.
//
// Layout: byte 0 the reader (bit 0: type-checked) and the byte order (bit
// 1: swapped); then the avatar's size (4 bytes, little end first) and its
// bytes; then the clip's size and its bytes; the rest is frame inputs, 12
// bytes a frame (read as zeros past the end).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "Runtime/Serialize/Blobification/AnivoraAllocator.h"
#include "Runtime/anivora/animation/Avatar.h"
#include "Runtime/anivora/animation/AvatarEvaluation.h"
#include "Runtime/anivora/animation/ClipMuscle.h"
#include "Runtime/anivora/animation/ClipMuscleMotion.h"
#include "Runtime/anivora/animation/MotionOutput.h"
#include "Runtime/anivora/animation/MuscleClipTables.h"
#include "Runtime/anivora/ValueArray.h"
#include "fuzz/FuzzAnivoraRecords.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    using namespace anivora;
    using namespace anivora::animation;

    // Hands out the input strictly front to back. One cursor serves the mode byte, both records
    // and then the frame inputs, so the order of the reads is the input's layout. It borrows the
    // bytes and copies nothing.
    struct Cursor
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        bool Take(size_t n, const uint8_t*& out)
        {
            // at never exceeds size, so the subtraction cannot wrap, while at + n could overflow
            // for a large n. A refused take leaves both at and out as they were.
            if (size - at < n)
                return false;
            out = data + at;
            at += n;
            return true;
        }
        // An exhausted input yields zeros without moving, so short inputs still run all their
        // frames.
        uint8_t Byte() { return at < size ? data[at++] : 0; }
        // A value in [-range, range], from two bytes.
        float Signed(float range)
        {
            // Separate declarators fix the order: the low byte is read first. Bytes FF 7F make
            // 32767 and give exactly range; an exhausted input gives 0.
            const int lo = Byte(), hi = Byte();
            return range * (float(int16_t(uint16_t(lo | hi << 8))) / 32767.0F);
        }
    };

    // Reads a four-byte length and then that many bytes. On failure bytes is untouched, though the
    // cursor may already stand past the length.
    bool ReadSized(Cursor& cursor, dynamic_array<uint8_t>& bytes)
    {
        const uint8_t* field = nullptr;
        if (!cursor.Take(4, field))
            return false;
        // Each byte is widened before its shift, since a promoted int could overflow on the top
        // byte. Bytes 10 01 00 00 give 16 + 256 = 272 on any host.
        const uint32_t n = uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
        const uint8_t* body = nullptr;
        // The length is checked against what remains before anything is copied, so a huge stated
        // size costs no allocation.
        if (!cursor.Take(n, body))
            return false;
        bytes.assign(body, body + n);
        return true;
    }

    // Only the first three components of t and s are tested, but all four of q.
    bool Finite(const math::trsX& x)
    {
        for (int i = 0; i < 3; i++)
            if (!std::isfinite(float(x.t[i])) || !std::isfinite(float(x.s[i])))
                return false;
        for (int i = 0; i < 4; i++)
            if (!std::isfinite(float(x.q[i])))
                return false;
        return true;
    }

    // Aborting is what makes the fuzzer report the input; the printed name tells which value
    // failed.
    void Check(bool finite, const char* what)
    {
        if (finite)
            return;
        fprintf(stderr, "not finite: %s\n", what);
        abort();
    }

    void CheckFrame(const AvatarMemory& memory, const AvatarWorkspace& workspace, const AvatarOutput& output)
    {
        Check(Finite(memory.m_AvatarX), "the avatar transform");
        const human::HumanPose& pose = *output.m_HumanPose;
        Check(Finite(pose.m_RootX), "the pose root");
        for (const human::HumanGoal& goal : pose.m_GoalArray)
            Check(Finite(goal.m_X), "a goal");
        for (float value : pose.m_DoFArray)
            Check(std::isfinite(value), "a muscle");
        // Either pose may be null and is then skipped. Comparing the pointer picks the name for
        // the message.
        for (const skeleton::SkeletonPose* p : {workspace.m_BodyPose, output.m_SkeletonPose})
            if (p != nullptr)
                for (uint32_t i = 0; i < p->m_Count; i++)
                    Check(Finite(p->m_X[i]), p == workspace.m_BodyPose ? "the body pose" : "the avatar pose");
    }

    // Needs a human avatar and a clip that both passed their checks, because m_HumanPose is
    // dereferenced untested. The memories are created once, outside the loop, so what one frame
    // leaves in them reaches the next.
    void RunFrames(const AvatarConstant& avatar, const ClipMuscleConstant& clip, Cursor& frames, memory::Allocator& allocator)
    {
        AvatarInput* input = CreateAvatarInput(&avatar, allocator);
        AvatarMemory* memory = CreateAvatarMemory(&avatar, allocator);
        AvatarWorkspace* workspace = CreateAvatarWorkspace(&avatar, allocator);
        AvatarOutput* output = CreateAvatarOutput(&avatar, false, false, allocator);
        ClipMemory* clipMemory = CreateClipMemory(clip.m_Clip.Get(), allocator);
        ClipOutput* values = CreateClipOutput(clip.m_Clip.Get(), allocator);
        if (input == nullptr || memory == nullptr || workspace == nullptr || output == nullptr || clipMemory == nullptr || values == nullptr)
            abort();
        MotionOutput motion;
        // The output only borrows this local, so the pointer is cleared again before the output is
        // destroyed.
        output->m_MotionOutput = &motion;
        float time = 0.0F;
        for (int frame = 0; frame < 3; frame++)
        {
            ClipMuscleInput in;
            // The previous time is the last frame's time, 0 at first. Steps may be negative: steps
            // of 0.5 and -0.25 give the spans 0 to 0.5 and then 0.5 to 0.25, so the clip also runs
            // backwards.
            in.m_PreviousTime = time;
            time += frames.Signed(0.5F);
            in.m_Time = time;
            input->m_DeltaTime = frames.Signed(0.1F);
            input->m_FeetPivotActive = frames.Signed(1.0F);
            // Bits 0 and 1 set the two input switches, bit 2 goes to the retarget stage, bit 3
            // turns IK on and bit 4 is its last argument, unused while IK is off.
            const uint8_t flags = frames.Byte();
            input->m_StabilizeFeet = (flags & 1) != 0;
            input->m_LinearVelocityBlending = (flags & 2) != 0;
            EvaluateClipMusclePrevTime(clip, in, motion, *clipMemory);
            ClipInput at{in.m_Time};
            // The sampled values must be there before EvaluateClipMuscle is handed them; all three
            // clip calls share clipMemory.
            EvaluateClip(clip.m_Clip.Get(), &at, clipMemory, values);
            EvaluateClipMuscle(clip, in, values->m_Values, motion, *output->m_HumanPose, *clipMemory);
            const float weight = frames.Signed(1.0F);
            const float offset = frames.Signed(0.5F);
            // Goals are altered after the clip has been given the pose and before the avatar
            // stages take the output. Weights can be negative, and the offset moves y alone.
            for (human::HumanGoal& goal : output->m_HumanPose->m_GoalArray)
            {
                goal.m_WeightT = weight;
                goal.m_WeightR = weight;
                goal.m_X.t = goal.m_X.t + math::float4(0.0F, offset, 0.0F, 0.0F);
            }
            EvaluateAvatarDX(&avatar, input, memory, workspace, output);
            EvaluateAvatarX(&avatar, input, output, memory, workspace);
            EvaluateAvatarRetarget(&avatar, input, output, memory, workspace, (flags & 4) != 0);
            if ((flags & 8) != 0)
                EvaluateAvatarIK(&avatar, input, output, memory, workspace, (flags & 16) != 0);
            EvaluateAvatarEnd(&avatar, input, output, memory, workspace);
            // Cleared by hand, so only the first of the three frames runs with the flag as
            // CreateAvatarMemory left it.
            memory->m_FirstEval = false;
            CheckFrame(*memory, *workspace, *output);
        }
        output->m_MotionOutput = nullptr;
        DestroyClipOutput(values, allocator);
        DestroyClipMemory(clipMemory, allocator);
        DestroyAvatarOutput(output, allocator);
        DestroyAvatarWorkspace(workspace, allocator);
        DestroyAvatarMemory(memory, allocator);
        DestroyAvatarInput(input, allocator);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    FuzzQuietLog();
    Cursor cursor{data, size};
    const uint8_t mode = cursor.Byte();
    const bool typed = (mode & 1) != 0;
    const bool swap = (mode & 2) != 0;
    dynamic_array<uint8_t> avatarBytes(kMemTempAlloc), clipBytes(kMemTempAlloc);
    // An input too short for either record ends here, before any record is constructed.
    if (!ReadSized(cursor, avatarBytes) || !ReadSized(cursor, clipBytes))
        return 0;
    InitializeMuscleClipTables();
    memory::AnivoraAllocator allocator(kMemAnimation);
    AvatarConstant* avatar = allocator.Construct<AvatarConstant>(8);
    fuzz_anivora::Read(*avatar, avatarBytes, typed, swap, allocator);
    ClipMuscleConstant* clip = allocator.Construct<ClipMuscleConstant>(8);
    fuzz_anivora::Read(*clip, clipBytes, typed, swap, allocator);
    // The order counts: isHuman is asked only of an accepted avatar, and frames run only if the
    // clip passes too. The cursor then stands just past the clip's bytes. The clean-up below runs
    // whatever the outcome.
    if (AcceptReadAvatarConstant(*avatar, allocator, "fuzz") && avatar->isHuman() && ValidateClipMuscleConstant(*clip, "fuzz"))
        RunFrames(*avatar, *clip, cursor, allocator);
    if (!clip->m_Clip.IsNull())
    {
        // The binding is reached through the clip and the clip through its constant, so they are
        // destroyed from the inside out.
        DestroyValueArrayConstant(clip->m_Clip->m_Binding.Get(), allocator);
        DestroyClip(clip->m_Clip.Get(), allocator);
    }
    DestroyClipMuscleConstant(clip, allocator);
    DestroyAvatarConstantAndRecords(avatar, allocator);
    return 0;
}
