/*
 * Evaluates animation clips whose curves live in three stores: streamed cubic keys, densely
 * sampled frames and constants. A clip is the shared data, while a clip memory holds one
 * playback's position in the key stream and the current key of each streamed curve. Evaluation
 * seeks that memory to the requested time, then writes streamed, dense and constant values one
 * after another into the output array. Single curves can be read by index in the same numbering.
 * The memory must be created from the clip before sampling, and ValidateClip checks the layout
 * that the samplers rely on.
 */
#include "Runtime/anivora/animation/Clip.h"
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include "Runtime/Math/FloatConversion.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/anivora/CoreAllocation.h"

namespace anivora
{
namespace animation
{
namespace
{
    // A frame starts with two words: the bits of its time as a float, then its number of keys.
    const uint32_t kFrameHeaderWords = 2;
    // A key is a curve index followed by four cubic coefficients, highest power first, so a frame
    // with 3 keys takes 2 + 3 * 5 = 17 words.
    const uint32_t kKeyWords = 5;

    // The stream mixes integers and floats in one uint32_t array. Copying the bytes reinterprets
    // the bits without the undefined behaviour of a pointer cast.
    float WordAsFloat(uint32_t word)
    {
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }

    // ((c0 x + c1) x + c2) x + c3 of four curves at once.
    math::_float4 EvaluateCubics(math::_float4 x, math::_float4 c0, math::_float4 c1, math::_float4 c2, math::_float4 c3)
    {
        return ((c0 * x + c1) * x + c2) * x + c3;
    }

    // Scalar counterpart of EvaluateCubics for one curve; the two must keep the same formula,
    // since SampleClip uses both within one clip. Time is measured from the curve's own key: with
    // a key at 1.0, coefficients 0, 0, 2, 1 and time 1.5, x is 0.5 and the result is 2.
    float EvaluateKey(const StreamedClipMemory& memory, uint32_t curve, float time)
    {
        const float x = time - memory.KeyTime(curve);
        return ((memory.Coefficient(curve, 0) * x + memory.Coefficient(curve, 1)) * x + memory.Coefficient(curve, 2)) * x +
            memory.Coefficient(curve, 3);
    }

    // The number of constants to write is the smaller of what the memory asks for and what the
    // clip has. A count of zero or less, or a clip without constant data, gives 0.
    uint32_t ConstantCount(const ClipMemory& memory, const Clip& clip)
    {
        const int32_t count = memory.m_ConstantClipValueCount;
        if (count <= 0 || clip.m_ConstantClip.data.IsNull())
            return 0;
        return uint32_t(count) < clip.m_ConstantClip.curveCount ? uint32_t(count) : clip.m_ConstantClip.curveCount;
    }
}

    // A last time of minus infinity makes the first seek to a finite time count as a forward one,
    // reading from the start of the stream.
    StreamedClipMemory::StreamedClipMemory() : m_LastTime(-std::numeric_limits<float>::infinity()), m_ReadOffset(0) {}

    uint32_t GetClipCurveCount(const Clip& clip)
    {
        return clip.m_StreamedClip.curveCount + clip.m_DenseClip.m_CurveCount + clip.m_ConstantClip.curveCount;
    }

    Clip* CreateClipSimple(uint32_t, memory::Allocator& allocator) { return allocator.Construct<Clip>(4); }

    // The count stays 0 until the array exists, so a failed allocation never leaves a clip that
    // claims curves it has no data for.
    bool CreateConstantClip(ConstantClip& clip, uint32_t count, memory::Allocator& allocator)
    {
        clip.curveCount = 0;
        if (!AllocateLinkedArray(clip.data, count, 0.0F, 4, allocator))
            return false;
        clip.curveCount = count;
        return true;
    }

    void DestroyStreamedClip(StreamedClip& clip, memory::Allocator& allocator) { allocator.Deallocate(clip.data); }
    void DestroyDenseClip(DenseClip& clip, memory::Allocator& allocator) { allocator.Deallocate(clip.m_SampleArray); }
    void DestroyConstantClip(ConstantClip& clip, memory::Allocator& allocator) { allocator.Deallocate(clip.data); }

    // The arrays are released before the record, because the links to them are stored inside it.
    // Null is accepted and does nothing.
    void DestroyClip(Clip* clip, memory::Allocator& allocator)
    {
        if (clip == nullptr)
            return;
        DestroyStreamedClip(clip->m_StreamedClip, allocator);
        DestroyDenseClip(clip->m_DenseClip, allocator);
        DestroyConstantClip(clip->m_ConstantClip, allocator);
        DestroyRecord(clip, allocator);
    }

    // Curves are packed four to a group so that SampleClip can evaluate a group at once; the count
    // is rounded up, so 5 curves take 2 groups. On failure m_CurveCount stays 0, which keeps
    // SeekClip and the samplers away from the missing groups.
    bool CreateStreamedClipMemory(const StreamedClip& clip, StreamedClipMemory& memory, memory::Allocator& allocator)
    {
        memory.m_CurveCount = 0;
        memory.m_LastTime = -std::numeric_limits<float>::infinity();
        memory.m_ReadOffset = 0;
        if (!AllocateLinkedArray(memory.m_KeyGroups, (clip.curveCount + 3) / 4, StreamedCurveKeyGroup(), 16, allocator))
            return false;
        memory.m_CurveCount = clip.curveCount;
        return true;
    }

    void DestroyStreamedClipMemory(StreamedClipMemory& memory, memory::Allocator& allocator) { allocator.Deallocate(memory.m_KeyGroups); }

    // curveCount is the total number of values wanted, and whatever the streamed and dense curves
    // leave over goes to constants. With 4 streamed and 3 dense curves, a total of 10 asks for 3
    // constants, and a total of 5 gives -2, which is stored as 0. The subtraction is done in 64
    // bits so that it can go negative.
    ClipMemory* CreateClipMemory(const Clip* clip, int32_t curveCount, memory::Allocator& allocator)
    {
        if (clip == nullptr)
            return nullptr;
        ClipMemory* memory = allocator.Construct<ClipMemory>(4);
        if (memory == nullptr)
            return nullptr;
        const int64_t constants = int64_t(curveCount) - clip->m_StreamedClip.curveCount - clip->m_DenseClip.m_CurveCount;
        memory->m_ConstantClipValueCount = constants < 0 ? 0 : int32_t(constants);
        if (!CreateStreamedClipMemory(clip->m_StreamedClip, memory->m_StreamedClipCache, allocator))
        {
            DestroyRecord(memory, allocator);
            return nullptr;
        }
        return memory;
    }

    // Each of the four allocations is counted with its alignment added as room for padding. The
    // sum is kept in 64 bits, and a result of 0 means the size is too large to use. Any change to
    // what CreateClipMemory or CreateClipOutput allocates has to be repeated here.
    size_t ClipMemoryAndOutputSize(const Clip& clip)
    {
        // What the two creators below allocate, in their order.
        const uint64_t groups = (uint64_t(clip.m_StreamedClip.curveCount) + 3) / 4;
        const uint64_t curves = GetClipCurveCount(clip);
        const uint64_t size = sizeof(ClipMemory) + alignof(ClipMemory) + groups * sizeof(StreamedCurveKeyGroup) + 16 + sizeof(ClipOutput) +
                              alignof(ClipOutput) + curves * sizeof(float) + alignof(float);
        return size <= uint64_t(SIZE_MAX / 2) ? size_t(size) : 0;
    }

    // Asking for the clip's full curve count makes the constant count equal to the clip's own, so
    // every constant curve is evaluated.
    ClipMemory* CreateClipMemory(const Clip* clip, memory::Allocator& allocator)
    {
        return clip == nullptr ? nullptr : CreateClipMemory(clip, int32_t(GetClipCurveCount(*clip)), allocator);
    }

    void DestroyClipMemory(ClipMemory* memory, memory::Allocator& allocator)
    {
        if (memory == nullptr)
            return;
        DestroyStreamedClipMemory(memory->m_StreamedClipCache, allocator);
        DestroyRecord(memory, allocator);
    }

    // Values start at 0. A count of zero or less still returns a record but allocates no values,
    // and EvaluateClip returns early when m_Values is null. If the array cannot be allocated, the
    // record is destroyed too, so the caller gets either a complete output or null.
    ClipOutput* CreateClipOutput(int32_t count, memory::Allocator& allocator)
    {
        ClipOutput* output = allocator.Construct<ClipOutput>(alignof(ClipOutput));
        if (output == nullptr)
            return nullptr;
        if (count > 0)
        {
            output->m_Values = allocator.ConstructArray<float>(size_t(count), 0.0F, 4);
            if (output->m_Values == nullptr)
            {
                DestroyRecord(output, allocator);
                return nullptr;
            }
        }
        return output;
    }

    ClipOutput* CreateClipOutput(const Clip* clip, memory::Allocator& allocator)
    {
        return CreateClipOutput(clip == nullptr ? 0 : int32_t(GetClipCurveCount(*clip)), allocator);
    }

    void DestroyClipOutput(ClipOutput* output, memory::Allocator& allocator)
    {
        if (output == nullptr)
            return;
        allocator.Deallocate(output->m_Values);
        DestroyRecord(output, allocator);
    }

    // Brings the memory's key groups up to the given time by applying every frame at or before it,
    // each key replacing the previous one of its curve. Moving forward continues from the stored
    // offset. Only the newest key per curve is kept, so moving back restarts at the first frame:
    // with frames at 0, 1 and 2, going from 1.5 to 0.5 rereads frame 0 and stops at frame 1.
    void SeekClip(const StreamedClip& clip, StreamedClipMemory& memory, float time)
    {
        // Sampling several curves at one time costs a single walk through the stream; the later
        // calls return here.
        if (time == memory.m_LastTime)
            return;
        if (time < memory.m_LastTime)
            memory.m_ReadOffset = 0;
        const uint32_t* words = clip.data.Get();
        const uint32_t count = words == nullptr ? 0 : clip.dataSize;
        // m_ReadOffset is in bytes while this loop counts words, hence the division here and the
        // multiplication when it is stored.
        uint32_t at = memory.m_ReadOffset / 4;
        // The stream's +infinity frame stops the loop; the word count stops
        // it as well, so that a stream without one is never overrun.
        while (at <= count && count - at >= kFrameHeaderWords)
        {
            const float frameTime = WordAsFloat(words[at]);
            // Written as a negation so that a frame time that is NaN also ends the loop.
            if (!(time >= frameTime))
                break;
            const uint32_t keyCount = words[at + 1];
            // Dividing the remaining words avoids the overflow that multiplying a large keyCount
            // by 5 could cause. With 20 words left, (20 - 2) / 5 allows at most 3 keys.
            if (keyCount > (count - at - kFrameHeaderWords) / kKeyWords)
                break;
            const uint32_t* key = words + at + kFrameHeaderWords;
            for (uint32_t k = 0; k < keyCount; k++, key += kKeyWords)
            {
                const uint32_t curve = key[0];
                // The groups were sized for m_CurveCount curves, so a key for a curve beyond that
                // would be written outside them.
                if (curve >= memory.m_CurveCount)
                    continue;
                // Curve 6 lives in group 1, lane 2; each coefficient has its own row of four
                // lanes, which lets load4 fetch one coefficient for four curves.
                StreamedCurveKeyGroup& group = memory.m_KeyGroups[curve / 4];
                group.m_Time[curve % 4] = frameTime;
                for (int c = 0; c < 4; c++)
                    group.m_Coefficients[c][curve % 4] = WordAsFloat(key[1 + c]);
            }
            at += kFrameHeaderWords + keyCount * kKeyWords;
        }
        // The offset now points at the first frame not yet applied, so it is valid only together
        // with this time; the two must change together.
        memory.m_LastTime = time;
        memory.m_ReadOffset = at * 4;
    }

    // Writes one value per streamed curve, limited to the curves that both the clip and the memory
    // know.
    void SampleClip(const StreamedClip& clip, StreamedClipMemory& memory, float time, float* out)
    {
        SeekClip(clip, memory, time);
        const uint32_t count = clip.curveCount < memory.m_CurveCount ? clip.curveCount : memory.m_CurveCount;
        const StreamedCurveKeyGroup* groups = memory.m_KeyGroups.Get();
        const math::_float4 t = math::float4(time);
        uint32_t i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const StreamedCurveKeyGroup& g = groups[i / 4];
            const math::_float4 x = t - math::load4(g.m_Time);
            math::store4(out + i, EvaluateCubics(x, math::load4(g.m_Coefficients[0]), math::load4(g.m_Coefficients[1]),
                                                 math::load4(g.m_Coefficients[2]), math::load4(g.m_Coefficients[3])));
        }
        // The last one to three curves are done singly, because a four-wide store would write past
        // the count values that belong to this store.
        for (; i < count; i++)
            out[i] = EvaluateKey(memory, i, time);
    }

    float SampleClipAtIndex(const StreamedClip& clip, StreamedClipMemory& memory, float time, uint32_t index)
    {
        SeekClip(clip, memory, time);
        return index < memory.m_CurveCount && index < clip.curveCount ? EvaluateKey(memory, index, time) : 0.0F;
    }

    namespace
    {
        // The two frames around time and the fraction between them, or false
        // when the store has no samples to read.
        bool DenseFrames(const DenseClip& clip, float time, uint32_t& first, uint32_t& second, float& fraction)
        {
            // The product is taken in 64 bits, since 65536 frames of 65536 curves would wrap to 0
            // in 32 bits and pass the check.
            if (clip.m_FrameCount <= 0 || clip.m_SampleArray.IsNull() ||
                uint64_t(clip.m_FrameCount) * clip.m_CurveCount > clip.m_SampleArraySize)
                return false;
            const float u = (time - clip.m_BeginTime) * clip.m_SampleRate;
            // Saturating keeps a far-off time within the int32_t range, and holding the result in
            // 64 bits means n + 1 cannot overflow below.
            const int64_t n = SaturatingFloatToInt<int32_t>(u);
            fraction = u - float(n);
            const int64_t last = clip.m_FrameCount - 1;
            // Both frames are clamped to the stored range. With 10 frames, u = 3.25 gives frames 3
            // and 4 with fraction 0.25, while u = 12.25 gives frame 9 twice, so the blend yields
            // the last frame whatever the fraction is.
            first = uint32_t(n < 0 ? 0 : (n > last ? last : n));
            second = uint32_t(n + 1 < 0 ? 0 : (n + 1 > last ? last : n + 1));
            return true;
        }
    }

    // Samples are stored frame by frame, one value per curve: with 3 curves, curve 1 of frame 4 is
    // at 4 * 3 + 1 = 13. When there are no readable samples, out is left as it was, unlike the
    // indexed version, which returns 0.
    void SampleClip(const DenseClip& clip, float time, float* out)
    {
        uint32_t first, second;
        float f;
        if (!DenseFrames(clip, time, first, second, f))
            return;
        const float* a = clip.m_SampleArray.Get() + size_t(first) * clip.m_CurveCount;
        const float* b = clip.m_SampleArray.Get() + size_t(second) * clip.m_CurveCount;
        for (uint32_t c = 0; c < clip.m_CurveCount; c++)
            out[c] = a[c] + f * (b[c] - a[c]);
    }

    float SampleClipAtIndex(const DenseClip& clip, float time, uint32_t index)
    {
        uint32_t first, second;
        float f;
        if (index >= clip.m_CurveCount || !DenseFrames(clip, time, first, second, f))
            return 0.0F;
        const float a = clip.m_SampleArray[size_t(first) * clip.m_CurveCount + index];
        const float b = clip.m_SampleArray[size_t(second) * clip.m_CurveCount + index];
        return a + f * (b - a);
    }

    void SampleClip(const ConstantClip& clip, uint32_t count, float* out)
    {
        const uint32_t n = clip.data.IsNull() ? 0 : (count < clip.curveCount ? count : clip.curveCount);
        for (uint32_t i = 0; i < n; i++)
            out[i] = clip.data[i];
    }

    float SampleClipAtIndex(const ConstantClip& clip, uint32_t index)
    {
        return index < clip.curveCount && !clip.data.IsNull() ? clip.data[index] : 0.0F;
    }

    // The output is laid out as streamed, dense, then constant curves: with 4, 3 and 2 of them,
    // the values take places 0 to 3, 4 to 6 and 7 to 8. m_Values must have room for all of them,
    // as no size is checked here. Constants beyond the memory's count keep their previous output
    // values.
    void EvaluateClip(const Clip* clip, const ClipInput* input, ClipMemory* memory, ClipOutput* output)
    {
        if (clip == nullptr || input == nullptr || memory == nullptr || output == nullptr || output->m_Values == nullptr)
            return;
        const uint32_t streamed = clip->m_StreamedClip.curveCount;
        const uint32_t dense = clip->m_DenseClip.m_CurveCount;
        if (streamed > 0)
            SampleClip(clip->m_StreamedClip, memory->m_StreamedClipCache, input->m_Time, output->m_Values);
        if (dense > 0)
            SampleClip(clip->m_DenseClip, input->m_Time, output->m_Values + streamed);
        const uint32_t constants = ConstantCount(*memory, *clip);
        if (constants > 0)
            SampleClip(clip->m_ConstantClip, constants, output->m_Values + streamed + dense);
    }

    // Uses the same curve numbering as EvaluateClip, and returns 0 for missing arguments or an
    // index past the last curve.
    float EvaluateClipAtIndex(const Clip* clip, const ClipInput* input, ClipMemory* memory, uint32_t index)
    {
        if (clip == nullptr || input == nullptr || memory == nullptr)
            return 0.0F;
        const uint32_t streamed = clip->m_StreamedClip.curveCount;
        const uint32_t dense = clip->m_DenseClip.m_CurveCount;
        if (index < streamed)
            return SampleClipAtIndex(clip->m_StreamedClip, memory->m_StreamedClipCache, input->m_Time, index);
        // index is at least streamed at this point, so the unsigned subtraction cannot wrap; the
        // same holds for the constant index below.
        if (index - streamed < dense)
            return SampleClipAtIndex(clip->m_DenseClip, input->m_Time, index - streamed);
        // The limit here is the clip's own constant count; the memory's m_ConstantClipValueCount
        // plays no part.
        return SampleClipAtIndex(clip->m_ConstantClip, index - streamed - dense);
    }

    // Gives the values EvaluateClipAtIndex would give, in the order of indices, which may repeat
    // or be unsorted. All of them share one time, so the dense frames are looked up once and
    // reused.
    void EvaluateClipAtIndices(const Clip* clip, const ClipInput* input, ClipMemory* memory, const uint32_t* indices, uint32_t count,
                               float* out)
    {
        if (clip == nullptr || input == nullptr || memory == nullptr)
        {
            for (uint32_t i = 0; i < count; i++)
                out[i] = 0.0F;
            return;
        }
        const uint32_t streamed = clip->m_StreamedClip.curveCount;
        const DenseClip& dense = clip->m_DenseClip;
        const uint32_t denseCount = dense.m_CurveCount;
        const float* rowA = nullptr;
        const float* rowB = nullptr;
        float fraction = 0.0F;
        // framesFound records that the lookup was made and framesRead that it succeeded, so a
        // failed lookup is not repeated and each dense curve then yields 0.
        bool framesFound = false, framesRead = false;
        for (uint32_t i = 0; i < count; i++)
        {
            const uint32_t index = indices[i];
            if (index < streamed)
                out[i] = SampleClipAtIndex(clip->m_StreamedClip, memory->m_StreamedClipCache, input->m_Time, index);
            else if (index - streamed < denseCount)
            {
                if (!framesFound)
                {
                    uint32_t first = 0, second = 0;
                    framesRead = DenseFrames(dense, input->m_Time, first, second, fraction);
                    framesFound = true;
                    if (framesRead)
                    {
                        rowA = dense.m_SampleArray.Get() + size_t(first) * denseCount;
                        rowB = dense.m_SampleArray.Get() + size_t(second) * denseCount;
                    }
                }
                const uint32_t d = index - streamed;
                out[i] = framesRead ? rowA[d] + fraction * (rowB[d] - rowA[d]) : 0.0F;
            }
            else
                out[i] = SampleClipAtIndex(clip->m_ConstantClip, index - streamed - denseCount);
        }
    }

    // Checks the key stream, then the dense samples, the total curve count and the binding. It
    // logs the first problem found, with owner as the clip's name in the message, and returns
    // false.
    bool ValidateClip(const Clip& clip, const char* owner)
    {
        const StreamedClip& streamed = clip.m_StreamedClip;
        const uint32_t count = streamed.data.IsNull() ? 0 : streamed.dataSize;
        const uint32_t* words = streamed.data.Get();
        uint32_t at = 0;
        float previous = -std::numeric_limits<float>::infinity();
        // Every curve starts with a key of its own (five words), so a
        // stream holds keys for at most a fifth of its words' curves; this
        // bounds what a clip instance allocates by the data behind it.
        if (uint64_t(streamed.curveCount) * kKeyWords > count)
        {
            ErrorStringMsg("The clip '%s' is damaged: its key stream of %u words cannot hold keys for %u curves", owner, count,
                           streamed.curveCount);
            return false;
        }
        // An empty stream needs no closing frame; the check above has already ensured that it has
        // no curves.
        bool ended = count == 0;
        while (at < count)
        {
            if (count - at < kFrameHeaderWords)
            {
                ErrorStringMsg("The clip '%s' is damaged: its key stream ends inside a frame header at word %u", owner, at);
                return false;
            }
            const float time = WordAsFloat(words[at]);
            const uint32_t keyCount = words[at + 1];
            // Equal times are allowed. The negated comparison also rejects a NaN time, which would
            // otherwise stop SeekClip at that frame.
            if (!(time >= previous))
            {
                ErrorStringMsg("The clip '%s' is damaged: the key frame at word %u goes back in time", owner, at);
                return false;
            }
            // Same bound as in SeekClip; it must come before the loop below, which reads the curve
            // index of each key.
            if (keyCount > (count - at - kFrameHeaderWords) / kKeyWords)
            {
                ErrorStringMsg("The clip '%s' is damaged: the key frame at word %u runs past the stream's %u words", owner, at, count);
                return false;
            }
            for (uint32_t k = 0; k < keyCount; k++)
            {
                const uint32_t curve = words[at + kFrameHeaderWords + k * kKeyWords];
                if (curve >= streamed.curveCount)
                {
                    ErrorStringMsg("The clip '%s' is damaged: a key at word %u names curve %u of %u", owner, at, curve, streamed.curveCount);
                    return false;
                }
            }
            previous = time;
            at += kFrameHeaderWords + keyCount * kKeyWords;
            if (std::isinf(time) && time > 0.0F)
            {
                // The closing frame must have no keys and be the last thing in the stream. One
                // frame with one key plus the closing frame makes 7 + 2 = 9 words; a tenth word
                // would fail here.
                ended = keyCount == 0 && at == count;
                break;
            }
        }
        // Also reached when the words run out exactly at a frame's end without a frame at
        // infinity.
        if (!ended)
        {
            ErrorStringMsg("The clip '%s' is damaged: its key stream does not end with the frame at infinity", owner);
            return false;
        }
        const DenseClip& dense = clip.m_DenseClip;
        const uint32_t samples = dense.m_SampleArray.IsNull() ? 0 : dense.m_SampleArraySize;
        // The last condition is needed because zero frames of some curves make zero samples, which
        // would match an empty array.
        if (dense.m_FrameCount < 0 || uint64_t(dense.m_FrameCount) * dense.m_CurveCount != samples ||
            (dense.m_CurveCount > 0 && dense.m_FrameCount == 0))
        {
            ErrorStringMsg("The clip '%s' is damaged: %d dense frames of %u curves do not make its %u samples", owner, dense.m_FrameCount,
                           dense.m_CurveCount, samples);
            return false;
        }
        // GetClipCurveCount adds in 32 bits and its callers cast the sum to int32_t; this limit
        // keeps both from overflowing.
        if (uint64_t(streamed.curveCount) + dense.m_CurveCount + clip.m_ConstantClip.curveCount > uint64_t(INT32_MAX))
        {
            ErrorStringMsg("The clip '%s' is damaged: its curve counts add up past the largest curve index", owner);
            return false;
        }
        // The binding is optional, so a clip without one passes.
        if (!clip.m_Binding.IsNull() && !ValidateValueArrayConstant(*clip.m_Binding, owner))
            return false;
        return true;
    }
}
}
