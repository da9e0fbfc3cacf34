// The float mixer: voice choice, per-voice varispeed resampling with
// sample-exact DSP-clock delays, the DSP graph pulled from the output unit,
// and System::update's main-thread work (3D snapshot, reverb zones, channel
// callbacks).
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <chrono>
#include <cmath>

namespace AudioKit
{
    namespace
    {
        // Frames a per-voice decoder delivers at a time.
        const uint32_t kWindowFrames = 4096;
        // Frames a refilled window keeps from the one before.
        const uint32_t kKeptFrames = 4;

        bool LoopMode(FMOD_MODE mode) { return (mode & (FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI)) != 0; }

        // Reads one frame of the voice's sound into `out` (channels floats);
        // false when the frame cannot be had (end of data or a failed decoder,
        // or, with `v->starving` set, a stream whose data has not arrived yet).
        bool FetchFrame(ChannelImpl* v, uint64_t frame, float* out)
        {
            // A sound held decoded is read straight from its pcm. One that decodes per voice goes
            // through the voice's own decoder and window, so two voices on the same sound keep
            // separate read places.
            SoundImpl* s = v->sound;
            const int bytes = BytesPerSample(s->format);
            const size_t frameBytes = static_cast<size_t>(bytes) * static_cast<size_t>(s->channels);
            const uint8_t* p = nullptr;
            if (!s->decodesPerVoice)
            {
                // RenderVoice relies on this bound: a voice whose current frame cannot be fetched
                // ends there.
                if (frame >= s->frames)
                    return false;
                p = s->pcm.data() + frame * frameBytes;
            }
            else
            {
                // Cleared on entry because RenderVoice reads it after a false return, to tell a
                // stream that is waiting for data from one that has ended.
                v->starving = false;
                // A failure is remembered, so a broken decoder is not asked again and the voice
                // ends at its next fetch.
                if (v->decoderFailed || v->decoder == nullptr)
                    return false;
                // The window covers the frames from windowStart up to, but not including,
                // windowStart + windowFrames. With windowStart 4092 and 4096 frames, frame 8187 is
                // still inside, and frame 8188 causes a refill that counts as sequential.
                if (frame < v->windowStart || frame >= v->windowStart + v->windowFrames)
                {
                    // Sequential reads continue and keep the window's last
                    // frames (the interpolators look back); anything else seeks.
                    const bool sequential = v->windowFrames > 0 && frame == v->windowStart + v->windowFrames;
                    // An empty window does not count as sequential, so a fresh voice, or one whose
                    // last refill brought nothing, seeks first. A wrap to a loop start outside the
                    // window seeks too.
                    if (!sequential && v->decoder->Seek(frame) != FMOD_OK)
                    {
                        v->decoderFailed = true;
                        return false;
                    }
                    // A refill at frame 8188 of a full window moves frames 8184 to 8187 to the
                    // front and asks the decoder for 4092 more, so windowStart becomes 8184. The
                    // cubic interpolator needs the frame before the current one; without the kept
                    // frames it would have to seek back right after a refill.
                    const uint32_t keep = sequential ? std::min<uint32_t>(kKeptFrames, v->windowFrames) : 0;
                    v->window.resize(kWindowFrames * frameBytes);
                    // A memmove, since source and target can overlap in a short window: with five
                    // frames, the kept ones move from places 1 to 4 onto 0 to 3.
                    if (keep > 0)
                        memmove(v->window.data(), v->window.data() + (v->windowFrames - keep) * frameBytes, keep * frameBytes);
                    // Silence, never stale bytes, for what a reader leaves unwritten.
                    std::fill(v->window.begin() + static_cast<ptrdiff_t>(keep * frameBytes), v->window.end(), 0);
                    uint32_t got = 0;
                    const FMOD_RESULT r = v->decoder->Read(v->window.data() + keep * frameBytes, kWindowFrames - keep, &got);
                    v->starving = r == FMOD_ERR_NOTREADY && got == 0;
                    if (v->starving)
                    {
                        // Nothing new yet: the window keeps the frames it kept.
                        v->windowStart = frame - keep;
                        // The wanted frame is now the one right after the kept frames, so the next
                        // attempt is sequential again and carries on without a seek. When nothing
                        // was kept, it seeks first.
                        v->windowFrames = keep;
                        return false;
                    }
                    // A not-ready result that still brought some frames is used like a full read;
                    // the window just ends earlier. With another error, frames delivered alongside
                    // it are dropped.
                    if (r != FMOD_OK && r != FMOD_ERR_NOTREADY)
                    {
                        // A stream that turns bad ends its voice with silence.
                        v->windowFrames = 0;
                        v->decoderFailed = true;
                        return false;
                    }
                    if (got == 0)
                    {
                        v->windowFrames = 0; // the end: the next fetch seeks again
                        return false;
                    }
                    v->windowStart = frame - keep;
                    v->windowFrames = keep + got;
                }
                p = v->window.data() + (frame - v->windowStart) * frameBytes;
            }
            for (int c = 0; c < s->channels; c++)
                out[c] = SampleToFloat(p + c * bytes, s->format);
            return true;
        }

        // The loop end is the last frame played, not one past it. Zero, or a value at or past the
        // end of the data, means the last frame: with 1000 frames, loopEnd 0 and 1000 both give
        // 999, while 499 gives 499. An empty sound gives 0, so callers test the frame count before
        // they wrap.
        uint64_t LoopEndFrame(const ChannelImpl* v)
        {
            const SoundImpl* s = v->sound;
            if (s->loopEnd != 0 && s->loopEnd < s->frames)
                return s->loopEnd;
            return s->frames > 0 ? s->frames - 1 : 0;
        }

        // The frame after `frame` as playback reaches it (wrapping in loops).
        uint64_t NextFrame(const ChannelImpl* v, uint64_t frame)
        {
            // With loopStart 100 and loop end 499, frame 499 is followed by frame 100. Without a
            // loop the result may lie past the data, and FetchFrame then refuses it.
            if (LoopMode(v->mode) && v->sound->frames > 0 && frame >= LoopEndFrame(v))
                return v->sound->loopStart;
            return frame + 1;
        }

        // Cubic curve that passes through x0 at t 0 and x1 at t 1, with the slope at both ends
        // taken from the neighbours, so it runs on smoothly from one pair of frames to the next.
        // Inputs 0, 0, 1, 1 with t 0.5 give 0.5.
        float Hermite(float xm1, float x0, float x1, float x2, float t)
        {
            const float c0 = x0;
            const float c1 = 0.5f * (x1 - xm1);
            const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
            const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
            return ((c3 * t + c2) * t + c1) * t + c0;
        }

        // Constant-power pan: the gains are the cosine and sine of an angle from 0 to 90 degrees,
        // so their squares add up to the same power wherever the pan sits. Mono at pan 0 gives
        // 0.707 on both sides. Stereo is scaled by the root of two, so the centre leaves both
        // sides at 1 and a full left pan gives 1.414 and 0.
        void PanGains(float pan, int sourceChannels, float* left, float* right)
        {
            pan = std::max(-1.0f, std::min(1.0f, pan));
            const double t = (pan + 1.0) * kPi / 4.0;
            const double scale = sourceChannels >= 2 ? std::sqrt(2.0) : 1.0;
            *left = static_cast<float>(std::cos(t) * scale);
            *right = static_cast<float>(std::sin(t) * scale);
        }

        // The channel's settings combined with those of its groups. RenderVoice takes them once at
        // the start, so one set of values holds for the whole block.
        struct VoiceParams
        {
            float gain;
            float pitch;
            bool groupPaused;
            float pan;
        };

        // Volume and pitch multiply up the chain of parent groups, while one muted or paused group
        // is enough to mute or pause the voice. A channel at 0.5 in a group at 0.5 under a parent
        // at 0.8 ends at 0.2. The channel's own pause is left out, because RenderVoice can set it
        // in the middle of a block.
        VoiceParams ParamsOf(SystemImpl* s, ChannelImpl* v)
        {
            VoiceParams p;
            p.gain = v->volume;
            p.pitch = 1.0f;
            p.groupPaused = false;
            bool muted = v->mute;
            for (GroupImpl* g = v->group; g != nullptr; g = g->parent)
            {
                p.gain *= g->volume;
                p.pitch *= g->pitch;
                muted = muted || g->mute;
                p.groupPaused = p.groupPaused || g->paused;
            }
            p.pan = v->pan;
            if ((v->mode & FMOD_3D) != 0)
            {
                // The acquire load pairs with the release store in System::update, so the gain and
                // pan written before the switch are visible here.
                const Snapshot3D& snap = v->snapshot[s->snapshotFront.load(std::memory_order_acquire)];
                const float level = std::max(0.0f, std::min(1.0f, v->panLevel));
                // panLevel blends between 2D and 3D. At 0 the distance gain drops out and the
                // channel's own pan holds; at 1 the snapshot decides the pan and its gain applies
                // in full. Level 0.5 with a snapshot gain of 0.2 gives a factor of 0.6.
                p.gain *= 1.0f - level + level * snap.gain.load(std::memory_order_relaxed);
                p.pan = (1.0f - level) * v->pan + level * snap.pan.load(std::memory_order_relaxed);
            }
            // Mute is a zero gain and not a stop, so a muted voice keeps moving through its sound
            // and ranks low among the voices of its priority.
            if (muted)
                p.gain = 0.0f;
            return p;
        }

        // A voice that ends inside a block stays in its group's list until
        // the block is mixed, so the frames before its end are heard.
        void EndVoiceHere(SystemImpl* s, ChannelImpl* v, bool inBlock)
        {
            // A second call for the same voice would queue a second END event.
            if (!v->playing)
                return;
            v->playing = false;
            if (v->group != nullptr && !inBlock)
            {
                auto& list = v->group->channels;
                list.erase(std::remove(list.begin(), list.end(), v), list.end());
            }
            // The channel is not given back here: inUse stays set until System::update has run the
            // END callback for this event.
            s->events.push_back({v, FMOD_CHANNEL_CALLBACKTYPE_END, false});
        }

        // Sample size and conversion to float, picked at compile time so that the fast mixer's
        // inner loop needs no switch on the format.
        template <FMOD_SOUND_FORMAT F> struct Format;
        template <> struct Format<FMOD_SOUND_FORMAT_PCM8>
        {
            static const size_t kBytes = 1;
            // Signed bytes: -128 gives -1 and 127 gives about 0.992.
            static float Load(const uint8_t* p) { return static_cast<int8_t>(p[0]) / 128.0f; }
        };
        template <> struct Format<FMOD_SOUND_FORMAT_PCM16>
        {
            static const size_t kBytes = 2;
            static float Load(const uint8_t* p)
            {
                // Copied out and not read through a cast pointer, since the data is a byte buffer
                // with no promise of alignment for int16_t.
                int16_t v;
                memcpy(&v, p, 2);
                // Full scale is 32768, so results run from -1 to just below 1; 16384 gives 0.5.
                return v / 32768.0f;
            }
        };
        template <> struct Format<FMOD_SOUND_FORMAT_PCM24>
        {
            static const size_t kBytes = 3;
            // Uses the converter that FetchFrame uses, so 24-bit samples get the same values on
            // both mixing paths.
            static float Load(const uint8_t* p) { return SampleToFloat(p, FMOD_SOUND_FORMAT_PCM24); }
        };
        template <> struct Format<FMOD_SOUND_FORMAT_PCMFLOAT>
        {
            static const size_t kBytes = 4;
            // Decoded float samples were made finite where they entered the
            // sound (MakeFloatSamplesFinite), so no check is needed here.
            static float Load(const uint8_t* p)
            {
                float v;
                memcpy(&v, p, 4);
                return v;
            }
        };

        // Positions of the tight loop: frames in the high 32 bits, the
        // fraction in the low 32 (an integer step and split, which 32-bit ARM
        // does without the library call a double-to-int64 conversion costs).
        const double kFixedOne = 4294967296.0;

        // The common case in one tight loop: a decoded mono or stereo sample,
        // linear (or no) interpolation, stereo out, nothing scheduled inside
        // the block, added into the group's channel sum and the reverb send.
        // The block goes in runs of frames below `inner`, whose successor is
        // right after them, checked once per run; the loop's or the data's
        // last frame takes the careful way, one frame at a time.
        // Returns false when the voice ended in the block.
        template <FMOD_SOUND_FORMAT F, int C, bool Loop, bool Interpolate>
        bool MixSampleFast(ChannelImpl* v, unsigned int frames, double step, float gainLeft, float gainRight, float sendLevel,
                           float* KORVI_KIT_RESTRICT sum, float* KORVI_KIT_RESTRICT send)
        {
            typedef Format<F> Fmt;
            const SoundImpl* s = v->sound;
            const uint8_t* KORVI_KIT_RESTRICT data = s->pcm.data();
            const size_t stride = Fmt::kBytes * C;
            const uint64_t count = s->frames;
            if (count == 0)
                return false;
            const uint64_t last = LoopEndFrame(v);
            // Interpolation reads the frame after the current one, so the last frame of the data
            // stays out of the runs. In a loop the loop's last frame stays out as well, because
            // its successor is loopStart and not the next frame in memory.
            const uint64_t inner = Loop ? std::min(last, count - 1) : count - 1;
            const uint64_t innerLimit = inner << 32; // positions below it are inside a run
            // One frame past the loop's last frame. For loopStart 100 and last 499, end is 500
            // frames and loopLength, the distance a wrap takes off, is 400. A loopStart past the
            // loop's end gives length 0, and then no wrap is done.
            const uint64_t end = (last + 1) << 32;
            const uint64_t loopLength = (last + 1 - std::min<uint64_t>(s->loopStart, last + 1)) << 32;
            const uint64_t stop = count << 32;
            // The step, rounded to the nearest 1/2^32 of a frame. The shifted values above fit in
            // 64 bits because RenderVoice sends only sounds and positions below 2^31 frames here.
            const uint64_t delta = static_cast<uint64_t>(step * kFixedOne + 0.5);
            const float kFraction = 1.0f / 4294967296.0f;
            const float sendLeft = sendLevel, sendRight = sendLevel;
            uint64_t pos = static_cast<uint64_t>(v->position * kFixedOne);
            unsigned int f = 0;
            while (f < frames)
            {
                if (pos < innerLimit)
                {
                    uint64_t run = frames - f;
                    // Counts the output frames whose position is still below innerLimit. With the
                    // limit at frame 10, pos at 4 and a step of 2, the division gives 2 and the
                    // run is 3 frames, at 4, 6 and 8. The 1 subtracted keeps a position right on
                    // the limit out of the run. With a step of zero pos stays put, so the rest of
                    // the block is one run and the division is skipped.
                    if (delta > 0)
                        run = std::min<uint64_t>(run, (innerLimit - 1 - pos) / delta + 1);
                    float* KORVI_KIT_RESTRICT o = sum + static_cast<size_t>(f) * 2;
                    float* KORVI_KIT_RESTRICT r = send + static_cast<size_t>(f) * 2;
                    const float* const runEnd = o + run * 2;
                    for (; o != runEnd; o += 2, r += 2)
                    {
                        const uint8_t* p0 = data + (pos >> 32) * stride;
                        float left = Fmt::Load(p0);
                        float right = C == 2 ? Fmt::Load(p0 + Fmt::kBytes) : left;
                        if (Interpolate)
                        {
                            // The low 32 bits are the fraction: position 2.25 reads frame 2 and
                            // moves a quarter of the way to frame 3. The next frame needs no bound
                            // check, since the run stops before inner.
                            const float t = static_cast<float>(static_cast<uint32_t>(pos)) * kFraction;
                            const float left1 = Fmt::Load(p0 + stride);
                            left += (left1 - left) * t;
                            if (C == 2)
                                right += (Fmt::Load(p0 + stride + Fmt::kBytes) - right) * t;
                            else
                                right = left;
                        }
                        const float outLeft = left * gainLeft, outRight = right * gainRight;
                        o[0] += outLeft;
                        o[1] += outRight;
                        // The send is taken after gain and pan, so a quieter voice also feeds the
                        // reverb less.
                        r[0] += outLeft * sendLeft;
                        r[1] += outRight * sendRight;
                        pos += delta;
                    }
                    f += static_cast<unsigned int>(run);
                }
                else
                {
                    const uint64_t i0 = pos >> 32;
                    // A position at or past the end of the data can come in with v->position, or
                    // from a loop that is not wrapped because its length is 0. The voice ends and
                    // keeps the position it reached.
                    if (i0 >= count)
                    {
                        v->position = static_cast<double>(pos) / kFixedOne;
                        return false;
                    }
                    const uint8_t* p0 = data + i0 * stride;
                    float left = Fmt::Load(p0);
                    float right = C == 2 ? Fmt::Load(p0 + Fmt::kBytes) : left;
                    const uint32_t fraction = static_cast<uint32_t>(pos);
                    if (Interpolate && fraction != 0)
                    {
                        const float t = static_cast<float>(fraction) * kFraction;
                        // At a loop's last frame the blend goes across the seam to loopStart.
                        // Without a loop, the frame past the end counts as silence, so the sound
                        // runs down to zero over its last fraction.
                        const uint64_t i1 = Loop && i0 >= last ? s->loopStart : i0 + 1;
                        float left1 = 0.0f, right1 = 0.0f;
                        if (i1 < count)
                        {
                            const uint8_t* p1 = data + i1 * stride;
                            left1 = Fmt::Load(p1);
                            right1 = C == 2 ? Fmt::Load(p1 + Fmt::kBytes) : left1;
                        }
                        left += (left1 - left) * t;
                        right += (right1 - right) * t;
                    }
                    const float outLeft = left * gainLeft, outRight = right * gainRight;
                    sum[f * 2] += outLeft;
                    sum[f * 2 + 1] += outRight;
                    send[f * 2] += outLeft * sendLeft;
                    send[f * 2 + 1] += outRight * sendRight;
                    pos += delta;
                    f++;
                }
                if (Loop)
                {
                    // Repeated, because a step longer than the loop can overshoot by more than one
                    // length: in a loop of frames 0 to 3, position 9 becomes 5 and then 1.
                    while (pos >= end && loopLength > 0)
                        pos -= loopLength;
                }
                else if (pos >= stop)
                {
                    // What was added before this point stays in the sums, so the tail is heard;
                    // the false return makes RenderVoice end the voice.
                    v->position = static_cast<double>(pos) / kFixedOne;
                    return false;
                }
            }
            v->position = static_cast<double>(pos) / kFixedOne;
            return true;
        }

        typedef bool (*FastMixer)(ChannelImpl*, unsigned int, double, float, float, float, float*, float*);

        // Loop and interpolation are settled here once for the block, so the chosen loop has them
        // as compile-time constants, like the format and channel count.
        template <FMOD_SOUND_FORMAT F, int C>
        FastMixer FastMixerFor(bool loop, bool interpolate)
        {
            if (loop)
                return interpolate ? &MixSampleFast<F, C, true, true> : &MixSampleFast<F, C, true, false>;
            return interpolate ? &MixSampleFast<F, C, false, true> : &MixSampleFast<F, C, false, false>;
        }

        template <int C>
        FastMixer FastMixerFor(FMOD_SOUND_FORMAT format, bool loop, bool interpolate)
        {
            switch (format)
            {
                case FMOD_SOUND_FORMAT_PCM8: return FastMixerFor<FMOD_SOUND_FORMAT_PCM8, C>(loop, interpolate);
                case FMOD_SOUND_FORMAT_PCM16: return FastMixerFor<FMOD_SOUND_FORMAT_PCM16, C>(loop, interpolate);
                case FMOD_SOUND_FORMAT_PCM24: return FastMixerFor<FMOD_SOUND_FORMAT_PCM24, C>(loop, interpolate);
                // Whatever is not integer PCM is read as float, four bytes a sample, so a sound in
                // another format must not take the fast path.
                default: return FastMixerFor<FMOD_SOUND_FORMAT_PCMFLOAT, C>(loop, interpolate);
            }
        }

        // The group's sum of its channels for this block, zeroed on first use.
        float* ChannelSum(SystemImpl* s, GroupImpl* g, size_t n)
        {
            // The block number works as a stamp. A group with no audible voice in this block keeps
            // an older stamp, and RenderUnit then leaves its sum out. The size test catches a
            // changed block length or speaker count.
            if (g->channelSumBlock != s->blocks || g->channelSum.size() != n)
            {
                g->channelSum.assign(n, 0.0f);
                g->channelSumBlock = s->blocks;
            }
            return g->channelSum.data();
        }

        // Pan gains and the reverb send level change rarely: computed again
        // only when their inputs do.
        void VoiceGains(ChannelImpl* v, float pan, int sourceChannels, float* left, float* right, float* sendLevel)
        {
            ChannelImpl::GainCache& c = v->gainCache;
            // The channel count is part of the key because PanGains scales mono and stereo sources
            // differently.
            if (!c.panMade || pan != c.pan || sourceChannels != c.sourceChannels)
            {
                PanGains(pan, sourceChannels, &c.left, &c.right);
                c.pan = pan;
                c.sourceChannels = sourceChannels;
                c.panMade = true;
            }
            if (!c.sendMade || v->reverb.Room != c.room)
            {
                // Room is an exponent in steps of 2000 per factor of ten: 0 gives 1, -600 gives
                // about 0.5, and the lower limit of -10000 gives 0.00001. The clamp keeps the send
                // below about 3.16.
                c.sendLevel = static_cast<float>(std::pow(10.0, std::max(-10000, std::min(1000, v->reverb.Room)) / 2000.0));
                c.room = v->reverb.Room;
                c.sendMade = true;
            }
            *left = c.left;
            *right = c.right;
            *sendLevel = c.sendLevel;
        }

        // Advances one voice through the block; adds it into its group's
        // channel sum (and the reverb send) when `audible`.
        void RenderVoice(SystemImpl* s, ChannelImpl* v, unsigned int frames, bool audible)
        {
            const int speakers = s->speakers;
            if (v->group == nullptr)
                audible = false; // in no group's list: heard nowhere
            // A voice that is not audible still runs through this function, with no sum to write
            // to. Its position, delays and end have to keep time, so that it comes back at the
            // right place when it turns real again.
            float* sum = audible ? ChannelSum(s, v->group, static_cast<size_t>(frames) * speakers) : nullptr;
            float* sendBus = s->sendAccumulate.data();
            const VoiceParams params = ParamsOf(s, v);
            const float* unitOut = nullptr;
            int sourceChannels = speakers;
            double step = 0.0;
            if (v->unit != nullptr)
            {
                // A unit played on a channel is rendered here, before RenderBlock pulls the output
                // unit. RenderUnit keeps the result, so a second request in the same block gets
                // the same samples.
                unitOut = RenderUnit(s, v->unit, frames);
            }
            else
            {
                sourceChannels = v->sound->channels;
                // Source frames per output frame: 44100 Hz with pitch 2 on a 48000 Hz output steps
                // 1.8375 frames.
                step = static_cast<double>(v->frequency) * params.pitch / s->rate;
                // The negated comparison catches a NaN as well as a negative step. Such a step, or
                // an infinite one, becomes zero and the voice holds its frame.
                if (!(step >= 0.0) || !std::isfinite(step))
                    step = 0.0;
            }
            float left = 1.0f, right = 1.0f, sendLevel = 1.0f;
            VoiceGains(v, params.pan, sourceChannels, &left, &right, &sendLevel);
            const uint64_t blockStart = s->clock;
            const uint64_t blockEnd = blockStart + frames;
            // Zero in a delay field means none is set. A start at or after the block's first
            // frame, or an end or pause due by the block's end, has to be tested frame by frame,
            // which the fast loop does not do. For a block from 1024 to 1280, a delayStart of 1000
            // has passed and does not count.
            const bool scheduled = (v->delayStart != 0 && v->delayStart >= blockStart) || (v->delayEnd != 0 && v->delayEnd < blockEnd + 1) ||
                                   (v->delayPause != 0 && v->delayPause < blockEnd + 1);
            // These tests guard what MixSampleFast takes for granted: decoded data in memory,
            // stereo output, one or two source channels, no pause, and positions that fit its
            // fixed point. A virtual voice is not audible, so it takes the careful path, which
            // just moves it on.
            if (audible && unitOut == nullptr && !v->sound->decodesPerVoice && speakers == 2 && sourceChannels <= 2 && !scheduled &&
                !v->paused && !params.groupPaused && s->resampler <= FMOD_DSP_RESAMPLER_LINEAR && v->sound->frames < (1ull << 31) &&
                v->position < 2147483648.0)
            {
                if (v->delayStart != 0)
                    v->delayStart = 0; // passed before this block
                const bool loop = LoopMode(v->mode), interpolate = s->resampler == FMOD_DSP_RESAMPLER_LINEAR;
                const FastMixer mixer = sourceChannels == 1 ? FastMixerFor<1>(v->sound->format, loop, interpolate)
                                                            : FastMixerFor<2>(v->sound->format, loop, interpolate);
                if (!mixer(v, frames, step, params.gain * left, params.gain * right, sendLevel, sum, sendBus))
                    EndVoiceHere(s, v, true);
                return;
            }
            // Room for sixteen channels a frame; neither the source nor the speaker layout may
            // have more.
            float frame0[16], frame1[16], framem1[16], frame2[16];
            for (unsigned int f = 0; f < frames; f++)
            {
                const uint64_t c = blockStart + f;
                if (v->delayStart != 0)
                {
                    // The position does not move before the start, so the sound begins exactly at
                    // delayStart. Once reached, the delay is cleared, and later blocks can take
                    // the fast path.
                    if (c < v->delayStart)
                        continue;
                    v->delayStart = 0;
                }
                // The end is exclusive: in a block that starts at 1024, a delayEnd of 1100 leaves
                // frames 0 to 75 audible and ends the voice at frame 76. It is tested ahead of the
                // pause, so a paused voice still ends on time.
                if (v->delayEnd != 0 && c >= v->delayEnd)
                {
                    EndVoiceHere(s, v, true);
                    return;
                }
                if (v->delayPause != 0 && c >= v->delayPause)
                {
                    // The pause takes hold on this very frame and the position stays where it is.
                    // Left set, delayPause would pause the channel again as soon as it was
                    // resumed.
                    v->paused = true;
                    v->delayPause = 0;
                }
                if (v->paused || params.groupPaused)
                    continue;
                float* sample = frame0;
                if (unitOut != nullptr)
                {
                    sample = const_cast<float*>(unitOut + static_cast<size_t>(f) * speakers);
                }
                else
                {
                    const uint64_t i0 = static_cast<uint64_t>(v->position);
                    const float t = static_cast<float>(v->position - static_cast<double>(i0));
                    if (!FetchFrame(v, i0, frame0))
                    {
                        // A starving stream is silent for the rest of the
                        // block and resumes at this frame; anything else ends.
                        if (!v->starving)
                            EndVoiceHere(s, v, true);
                        return;
                    }
                    // On a whole frame the result is that frame itself, so a sound played at the
                    // output's own rate fetches no neighbours.
                    if (t != 0.0f && s->resampler != FMOD_DSP_RESAMPLER_NOINTERP)
                    {
                        const uint64_t i1 = NextFrame(v, i0);
                        // As in the fast path, the neighbour past the end of a sound without a
                        // loop is silence.
                        if (!FetchFrame(v, i1, frame1))
                            std::fill(frame1, frame1 + sourceChannels, 0.0f);
                        if (s->resampler >= FMOD_DSP_RESAMPLER_CUBIC)
                        {
                            // Before a loop's start comes its end, as the loop plays.
                            const bool wrapBack = LoopMode(v->mode) && v->sound->frames > 0 && i0 == v->sound->loopStart;
                            const bool havePrevious = wrapBack ? FetchFrame(v, LoopEndFrame(v), framem1) : i0 > 0 && FetchFrame(v, i0 - 1, framem1);
                            // An outer neighbour that cannot be had is replaced by the nearest
                            // frame, frame0 before the start and frame1 after the end, which keeps
                            // the curve from bending towards a false zero.
                            if (!havePrevious)
                                std::copy(frame0, frame0 + sourceChannels, framem1);
                            if (!FetchFrame(v, NextFrame(v, i1), frame2))
                                std::copy(frame1, frame1 + sourceChannels, frame2);
                            for (int ch = 0; ch < sourceChannels; ch++)
                                frame0[ch] = Hermite(framem1[ch], frame0[ch], frame1[ch], frame2[ch], t);
                        }
                        else
                        {
                            for (int ch = 0; ch < sourceChannels; ch++)
                                frame0[ch] += (frame1[ch] - frame0[ch]) * t;
                        }
                    }
                    v->position += step;
                    const double end = static_cast<double>(LoopEndFrame(v)) + 1.0;
                    if (LoopMode(v->mode) && v->sound->frames > 0)
                    {
                        // The same wrap as in MixSampleFast, done in doubles: loopStart 100 and
                        // loop end 499 give an end of 500 and a length of 400.
                        const double loopLength = end - v->sound->loopStart;
                        while (v->position >= end && loopLength > 0.0)
                            v->position -= loopLength;
                    }
                }
                if (audible)
                {
                    float out[16];
                    std::fill(out, out + speakers, 0.0f);
                    float* mixed = sum + static_cast<size_t>(f) * speakers;
                    float* send = sendBus + static_cast<size_t>(f) * speakers;
                    if (speakers == 1)
                    {
                        float sum = 0.0f;
                        for (int ch = 0; ch < sourceChannels; ch++)
                            sum += sample[ch];
                        // A mono output takes the average of the source's channels and ignores the
                        // pan: samples 0.4 and 0.2 at gain 0.5 give 0.15.
                        out[0] = sum / static_cast<float>(sourceChannels) * params.gain;
                    }
                    else if (sourceChannels == 1)
                    {
                        // With more than two speakers a mono source goes to the first two, and the
                        // others keep the zeros filled in above.
                        out[0] = sample[0] * params.gain * left;
                        out[1] = sample[0] * params.gain * right;
                    }
                    else if (unitOut != nullptr && speakers > 2)
                    {
                        // A unit already renders in the system's speaker layout, so its channels
                        // map one to one here and the pan is not applied.
                        for (int ch = 0; ch < speakers; ch++)
                            out[ch] = sample[ch] * params.gain;
                    }
                    else
                    {
                        // Fold every source speaker to the left (even) or right (odd).
                        float l = 0.0f, r = 0.0f;
                        for (int ch = 0; ch < sourceChannels; ch++)
                            (ch % 2 == 0 ? l : r) += sample[ch];
                        // Keeps the fold from growing louder with the channel count: four channels
                        // put two on each side and are halved, six put three there and take a
                        // third.
                        const float fold = sourceChannels > 2 ? 2.0f / static_cast<float>(sourceChannels) : 1.0f;
                        out[0] = l * fold * params.gain * left;
                        out[1] = r * fold * params.gain * right;
                    }
                    for (int ch = 0; ch < speakers; ch++)
                    {
                        mixed[ch] += out[ch];
                        send[ch] += out[ch] * sendLevel;
                    }
                }
                // (A stream of unknown length ends when its reader does.)
                if (unitOut == nullptr && !LoopMode(v->mode) && v->sound->frames > 0 && v->position >= static_cast<double>(v->sound->frames))
                {
                    EndVoiceHere(s, v, true);
                    return;
                }
            }
        }

        // Ranks the playing voices, makes the first softwareChannels of them real and the rest
        // virtual. A lower priority number ranks first, then the higher gain. With two real
        // voices, priorities 0, 128, 128 and gains 0.1, 0.9, 0.5, the third goes virtual although
        // it is louder than the first. Paused voices are ranked too, since just the playing flag
        // is tested.
        void ChooseVoices(SystemImpl* s)
        {
            KitVector<ChannelImpl*>& playing = s->voiceOrder; // kept, so a block allocates nothing
            playing.clear();
            for (auto& c : s->channels)
            {
                if (!c->playing)
                    continue;
                // Stored before the sort, because System::update can switch the 3D snapshot
                // meanwhile, and std::sort needs comparisons that do not change halfway.
                c->audibility = ParamsOf(s, c.get()).gain;
                playing.push_back(c.get());
            }
            // Ties keep the channels' order; a stable sort would take a
            // scratch buffer from the global heap on every block.
            std::sort(playing.begin(), playing.end(), [](const ChannelImpl* a, const ChannelImpl* b) {
                if (a->priority != b->priority)
                    return a->priority < b->priority;
                // A gain that is not a number sorts as the least audible,
                // so the order stays strict.
                const float ga = std::isnan(a->audibility) ? -1.0f : a->audibility;
                const float gb = std::isnan(b->audibility) ? -1.0f : b->audibility;
                if (ga != gb)
                    return ga > gb;
                return a->index < b->index;
            });
            for (size_t i = 0; i < playing.size(); i++)
            {
                const bool shouldBeVirtual = static_cast<int>(i) >= s->softwareChannels;
                // An event is queued just when the state flips, so a voice that stays virtual does
                // not report it block after block.
                if (shouldBeVirtual != playing[i]->isVirtual)
                {
                    playing[i]->isVirtual = shouldBeVirtual;
                    s->events.push_back({playing[i], FMOD_CHANNEL_CALLBACKTYPE_VIRTUALVOICE, shouldBeVirtual});
                }
            }
        }
    }

    // For ends outside the block loop: the voice leaves its group's list at once. The caller must
    // hold the mix lock, because the list and the event queue are also used while a block is
    // rendered.
    void EndVoice(SystemImpl* s, ChannelImpl* v) { EndVoiceHere(s, v, false); }

    // Pulls one block out of a unit: it adds up its inputs, scaled by their connections' mix, the
    // reverb send and the voices of the group it is the tail of, and then processes the sum. The
    // recursion starts at the output unit and works back through the inputs. The result stays in
    // the unit's out, so a unit that feeds two others is processed once per block.
    float* RenderUnit(SystemImpl* s, UnitImpl* u, unsigned int frames)
    {
        const size_t n = static_cast<size_t>(frames) * s->speakers;
        if (u->renderedBlock == s->blocks && u->out.size() == n)
            return u->out.data();
        // Marked first, so a cycle in the graph reads this block's partial mix.
        u->renderedBlock = s->blocks;
        // Both buffers get their size before the inputs are pulled, so a second visit through a
        // cycle finds out valid and stops there. It reads what out holds at that moment, which is
        // left from the block before, since out is filled after the inputs are summed.
        u->in.assign(n, 0.0f);
        if (u->out.size() != n)
            u->out.resize(n);
        // An inactive unit gives silence and does not pull its inputs, so units reached through it
        // alone are not run in this block.
        if (!u->active)
        {
            std::fill(u->out.begin(), u->out.end(), 0.0f);
            return u->out.data();
        }
        float* KORVI_KIT_RESTRICT in = u->in.data();
        for (size_t k = 0; k < u->inputs.size(); k++)
        {
            ConnectionImpl* c = u->inputs[k];
            const float* KORVI_KIT_RESTRICT o = RenderUnit(s, c->input, frames);
            const float mix = c->mix;
            for (size_t i = 0; i < n; i++)
                in[i] += o[i] * mix;
        }
        // A send buffer of another size, such as an empty one, is skipped and not read past its
        // end.
        if (u->sendInput != nullptr && u->sendInput->size() == n)
        {
            const float* KORVI_KIT_RESTRICT send = u->sendInput->data();
            for (size_t i = 0; i < n; i++)
                in[i] += send[i];
        }
        GroupImpl* g = u->tailOf;
        // The voices join at the group's tail, so this unit and those after it process them along
        // with its inputs. An older stamp means no audible voice wrote to the sum in this block,
        // and what is left in it must not be heard again.
        if (g != nullptr && g->channelSumBlock == s->blocks && g->channelSum.size() == n)
        {
            const float* KORVI_KIT_RESTRICT voices = g->channelSum.data();
            for (size_t i = 0; i < n; i++)
                in[i] += voices[i];
        }
        // Copied first, so that a bypassed unit, or one without a callback or effect, passes its
        // input on unchanged.
        std::copy(u->in.begin(), u->in.end(), u->out.begin());
        ProcessUnitBlock(u, u->in.data(), u->out.data(), frames, s->speakers, s->speakers);
        return u->out.data();
    }

    FMOD_RESULT ProcessUnitBlock(UnitImpl* u, float* in, float* out, unsigned int frames, int inChannels, int outChannels)
    {
        // Returns with out untouched, so the caller must have put the input there beforehand, as
        // RenderUnit does.
        if (u->bypass)
            return FMOD_OK;
        if (u->kind == UnitKind::User && u->description.read != nullptr)
            return u->description.read(&u->state, in, out, frames, inChannels, outChannels);
        // The effect is told one channel count, so in and out must have the same layout.
        if (u->kind == UnitKind::Effect && u->effect != nullptr)
            u->effect->Process(in, out, frames, inChannels, u->system->rate);
        return FMOD_OK;
    }

    // Mixes one block: it ranks the voices, adds them into their groups' sums, pulls the graph
    // from the output unit, and then moves the clock on. The mix lock is held throughout, so
    // channels, groups and connections changed under that lock hold still for the whole block.
    void SystemImpl::RenderBlock(float* destination)
    {
        MixGuard lock(mixLock);
        // While the system is not initialised nothing is written, destination included, and the
        // clock stands still.
        if (!initialised)
            return;
        const auto started = std::chrono::steady_clock::now();
        const unsigned int frames = blockLength;
        const size_t n = static_cast<size_t>(frames) * speakers;
        sendAccumulate.assign(n, 0.0f);
        ChooseVoices(this);
        for (auto& c : channels)
            if (c->playing)
                RenderVoice(this, c.get(), frames, !c->isVirtual);
        // Has to come after the voices, since the groups' tail units read the sums that loop
        // filled. Pulled earlier, they would find sums with an older stamp and leave the voices
        // out.
        const float* out = RenderUnit(this, outputUnit, frames);
        block.assign(out, out + n);
        for (GroupImpl* g : groups)
            g->channels.erase(std::remove_if(g->channels.begin(), g->channels.end(), [](const ChannelImpl* v) { return !v->playing; }),
                              g->channels.end());
        for (GroupImpl* g : groups)
        {
            // A head unit that the graph did not reach in this block still holds older output, so
            // the group's history is left as it is.
            if (!g->keepsWave || g->head == nullptr || g->head->renderedBlock != blocks)
                continue;
            // The last frames of the group's mix, for getWaveData and getSpectrum.
            const size_t history = 16384 * static_cast<size_t>(speakers);
            if (g->wave.size() != history)
            {
                g->wave.assign(history, 0.0f);
                g->waveWrite = 0;
            }
            // (n is at most the history: a block is below 16384 frames.)
            const float* mixed = g->head->out.data();
            // The history is a ring, so a block may have to be split at its end. With 1000 stereo
            // frames a block is 2000 floats in a ring of 32768: written at 32000, the first 768 go
            // to the end, the other 1232 to the start, and waveWrite becomes 1232.
            const size_t first = std::min(n, history - g->waveWrite);
            std::copy(mixed, mixed + first, g->wave.begin() + static_cast<ptrdiff_t>(g->waveWrite));
            std::copy(mixed + first, mixed + n, g->wave.begin());
            g->waveWrite = (g->waveWrite + n) % history;
        }
        if (destination != nullptr)
            std::copy(block.begin(), block.end(), destination);
        WavTeeWrite(block.data(), frames, speakers);
        // This block's sends become the input for the next one, so the reverb hears the voices one
        // block late, about 5.3 ms with 256 frames at 48000 Hz. The buffer that comes back is
        // zeroed at the start of the next block.
        sendInput.swap(sendAccumulate);
        clock += frames;
        // Raised once the block is done, because the stamps on units and channel sums are compared
        // with it. The new number makes them count as old.
        blocks++;
        const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Time spent as a percentage of the time the block lasts: 1 ms for 256 frames at 48000 Hz
        // gives 18.75.
        dspUsage.store(static_cast<float>(spent * rate / frames * 100.0), std::memory_order_relaxed);
    }

    // The one connection object is listed at both ends, and Disconnect deletes it. No lock is
    // taken here, so neither function may run while a block is being rendered.
    ConnectionImpl* Connect(UnitImpl* output, UnitImpl* input)
    {
        ConnectionImpl* c = new ConnectionImpl();
        c->input = input;
        c->output = output;
        output->inputs.push_back(c);
        input->outputs.push_back(c);
        return c;
    }

    // Taken out of both lists before it is deleted, since RenderUnit follows the pointers in
    // inputs. The caller must not use the connection afterwards.
    void Disconnect(ConnectionImpl* c)
    {
        auto& ins = c->output->inputs;
        ins.erase(std::remove(ins.begin(), ins.end(), c), ins.end());
        auto& outs = c->input->outputs;
        outs.erase(std::remove(outs.begin(), outs.end(), c), outs.end());
        delete c;
    }
}

using namespace AudioKit;

namespace FMOD
{
    // First works out distance gain and pan for playing 3D voices without the lock, then sets the
    // reverb zone and collects the queued events under it, then runs the channel callbacks with
    // the lock released, and last gives back the channels that ended.
    FMOD_RESULT System::update()
    {
        SystemImpl* s = Impl(this);
        KIT_RECORD(s, "System::update");
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        // 3D: evaluated here, on the caller's (main) thread, and handed to the
        // mixer through the back half of the snapshot.
        const int back = 1 - s->snapshotFront.load(std::memory_order_relaxed);
        const FMOD_VECTOR f = s->listenerForward, u = s->listenerUp;
        // Cross product of up and forward: up (0, 1, 0) and forward (0, 0, 1) give (1, 0, 0), so a
        // source at positive x is heard on the right. Both vectors need unit length and a right
        // angle between them for the pan to stay within -1 and 1.
        const FMOD_VECTOR right = {u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
        for (auto& c : s->channels)
        {
            ChannelImpl* v = c.get();
            if (!v->playing || (v->mode & FMOD_3D) == 0)
                continue;
            const float dx = v->pos3D.x - s->listenerPos.x, dy = v->pos3D.y - s->listenerPos.y, dz = v->pos3D.z - s->listenerPos.z;
            const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            float gain;
            if (s->rolloff != nullptr)
                gain = s->rolloff(reinterpret_cast<FMOD_CHANNEL*>(static_cast<FMOD::Channel*>(v)), distance);
            else
            {
                // The floor keeps the division below defined for a minimum distance of zero.
                const float minD = std::max(v->minDistance, 1e-6f);
                const float d = std::max(minD, std::min(distance, v->maxDistance));
                // Full level up to the minimum distance, then falling, and no further fall past
                // the maximum. With a minimum of 1 and a scale of 1, a distance of 4 gives 0.25; a
                // scale of 0.5 gives 0.4.
                gain = minD / (minD + s->rolloffScale * (d - minD));
            }
            if (v->coneInside < 360.0f || v->coneOutside < 360.0f)
            {
                const float cl = std::sqrt(v->cone.x * v->cone.x + v->cone.y * v->cone.y + v->cone.z * v->cone.z);
                if (cl > 0.0f && distance > 0.0f)
                {
                    // The vector d runs from the listener to the source, so the minus sign turns
                    // it round: a listener straight in front of the cone gives 1.
                    const float cosine = -(v->cone.x * dx + v->cone.y * dy + v->cone.z * dz) / (cl * distance);
                    // Twice the angle off the axis, to match cone settings given as full widths.
                    // With inside 90, outside 180 and outside volume 0.25, a listener 60 degrees
                    // off the axis has angle 120, a third of the way between, and w becomes 0.75.
                    const float angle = static_cast<float>(std::acos(std::max(-1.0f, std::min(1.0f, cosine))) * 360.0 / kPi);
                    float w = 1.0f;
                    if (angle > v->coneOutside)
                        w = v->coneOutsideVolume;
                    else if (angle > v->coneInside)
                        w = 1.0f + (v->coneOutsideVolume - 1.0f) * (angle - v->coneInside) / std::max(1e-6f, v->coneOutside - v->coneInside);
                    gain *= w;
                }
            }
            // The part of the direction that points to the listener's right; a source at the
            // listener's own place stays centred.
            float pan = 0.0f;
            if (distance > 0.0f)
                pan = (dx * right.x + dy * right.y + dz * right.z) / distance;
            // Spread widens the source around its direction: 180 degrees
            // centres it, 360 mirrors it.
            pan *= static_cast<float>(std::cos(v->spread * kPi / 360.0));
            // The rolloff callback may return something that is not a finite number, and such a
            // gain would spread through the whole mix.
            if (!std::isfinite(gain))
                gain = 0.0f;
            v->snapshot[back].gain.store(gain, std::memory_order_relaxed);
            v->snapshot[back].pan.store(pan, std::memory_order_relaxed);
        }
        // Switches the halves after the loop, and the release order makes the relaxed stores above
        // visible to a mixer that loads the new index.
        s->snapshotFront.store(back, std::memory_order_release);

        // Filled by a swap under the lock and worked through without it, so the mixer does not
        // wait on callbacks.
        KitVector<ChannelEvent> events;
        {
            MixGuard lock(s->mixLock);
            // Reverb zones: the strongest by listener distance sets the SFX reverb.
            float bestWeight = 0.0f;
            const FMOD_REVERB_PROPERTIES* best = nullptr;
            for (ReverbImpl* r : s->reverbs)
            {
                if (!r->active)
                    continue;
                const float dx = r->position.x - s->listenerPos.x, dy = r->position.y - s->listenerPos.y,
                            dz = r->position.z - s->listenerPos.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                // Full weight up to the minimum distance, falling to zero at the maximum: with 10
                // and 30, a distance of 15 gives 0.75. The division is reached only when the
                // maximum is above the minimum.
                float w = 0.0f;
                if (d <= r->minDistance)
                    w = 1.0f;
                else if (d < r->maxDistance)
                    w = 1.0f - (d - r->minDistance) / (r->maxDistance - r->minDistance);
                // The strict comparison keeps the first of two equal zones. When no zone reaches
                // the listener, best stays null and the weight 0, and SetReverbZone is called with
                // those.
                if (w > bestWeight)
                {
                    bestWeight = w;
                    best = &r->properties;
                }
            }
            if (s->reverbUnit != nullptr)
                SetReverbZone(s->reverbUnit->effect.get(), best, bestWeight);
            // Taken under the lock because the mixer adds to the same queue while it renders.
            events.swap(s->events);
        }
        for (const ChannelEvent& e : events)
        {
            // The pointer argument carries the flag itself: 1 for a voice that went virtual, 0 for
            // one that turned real again.
            if (e.channel->callback != nullptr)
                e.channel->callback(reinterpret_cast<FMOD_CHANNEL*>(static_cast<FMOD::Channel*>(e.channel)), e.type,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(e.toVirtual ? 1 : 0)), nullptr);
        }
        // Locked again because the mixer reads a voice's decoder while it renders, and it must not
        // be freed under it.
        MixGuard lock(s->mixLock);
        for (const ChannelEvent& e : events)
            if (e.type == FMOD_CHANNEL_CALLBACKTYPE_END && !e.channel->playing)
            {
                // Done after the callbacks, so the channel still counts as in use while its END
                // callback runs. The playing test above leaves a channel alone that was started
                // again in the meantime; otherwise its new decoder would be dropped.
                e.channel->inUse = false;
                e.channel->decoder.reset();
            }
        return FMOD_OK;
    }
}
