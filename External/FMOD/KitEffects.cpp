// Built-in units of our own: RBJ biquad low- and high-pass, an echo delay
// line, a waveshaper distortion, a three-tap chorus and a small feedback
// delay network as SFX reverb. Parameter indices follow the engine's filters.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>

namespace AudioKit
{
    namespace
    {
        // Biquad sizes its filter history by this count, with four values for each channel.
        const int kMaxChannels = 8;

        // One row per parameter index. The constructor stores initial without clamping it, so it
        // has to lie between min and max.
        struct ParamSpec
        {
            float min, max, initial;
        };

        // Base of the units here: it keeps the current values in a table parallel to the specs,
        // and each derived Process reads them through P(). Indices are not checked, so callers
        // must stay below NumParameters().
        class ParamEffect : public Effect
        {
        public:
            // That many rows are copied from a bare pointer, so the count must match the table. A
            // row added to a spec table needs the count in its unit's constructor raised too.
            ParamEffect(const ParamSpec* specs, int count) : m_Specs(specs, specs + count)
            {
                for (const ParamSpec& s : m_Specs)
                    m_Values.push_back(s.initial);
            }
            int NumParameters() const override { return static_cast<int>(m_Specs.size()); }
            void SetParameter(int index, float value) override
            {
                const ParamSpec& s = m_Specs[static_cast<size_t>(index)];
                // Units rely on this range when they divide by a parameter or size a buffer from
                // it. An echo delay of 9000 ms is stored as 5000. A NaN fails the comparison in
                // the inner min and ends up as the maximum.
                m_Values[static_cast<size_t>(index)] = std::max(s.min, std::min(s.max, value));
                m_Dirty = true;
            }
            float GetParameter(int index) const override { return m_Values[static_cast<size_t>(index)]; }

        protected:
            float P(int i) const { return m_Values[static_cast<size_t>(i)]; }
            KitVector<ParamSpec> m_Specs;
            KitVector<float> m_Values;
            // Starts true so that the first block computes coefficients. Biquad alone reads it;
            // the other units here take their parameters afresh on each block.
            bool m_Dirty = true;
        };

        const ParamSpec kFilterParams[] = {{10.0f, 22000.0f, 5000.0f}, {1.0f, 10.0f, 1.0f}};

        // A second-order filter whose coefficients are shared by the channels while the history is
        // kept per channel. SetParameter only marks the coefficients stale, and the next Process
        // redoes them once, however many parameters changed.
        class Biquad : public ParamEffect
        {
        public:
            explicit Biquad(bool highPass) : ParamEffect(kFilterParams, 2), m_HighPass(highPass) { Reset(); }
            void Reset() override { memset(m_State, 0, sizeof(m_State)); }
            void Process(const float* in, float* out, unsigned int frames, int channels, int rate) override
            {
                // The coefficients depend on the sample rate as well as on the parameters, so a
                // change of either calls for a new design.
                if (m_Dirty || rate != m_Rate)
                    Design(rate);
                channels = std::min(channels, kMaxChannels);
                for (unsigned int f = 0; f < frames; f++)
                    for (int c = 0; c < channels; c++)
                    {
                        // Slots 0 and 1 hold the last two inputs, slots 2 and 3 the last two
                        // outputs, newest first.
                        double* z = m_State[c];
                        const double x = in[f * channels + c];
                        const double y = b0 * x + b1 * z[0] + b2 * z[1] - a1 * z[2] - a2 * z[3];
                        // The older value moves up before the newer one is overwritten; in the
                        // other order both slots would hold the same sample.
                        z[1] = z[0];
                        z[0] = x;
                        z[3] = z[2];
                        z[2] = y;
                        out[f * channels + c] = static_cast<float>(y);
                    }
            }

        private:
            void Design(int rate)
            {
                m_Rate = rate;
                m_Dirty = false;
                // The cutoff must stay below half the rate, or alpha becomes zero or negative and
                // the filter no longer settles. At 44100 Hz the cap is 21609 Hz, so the 22000 Hz
                // maximum is lowered there.
                const double f0 = std::min<double>(P(0), rate * 0.49);
                const double w0 = 2.0 * kPi * f0 / rate;
                // P(1) is the resonance. Its minimum of 1 rules out a division by zero, and larger
                // values shrink alpha and sharpen the peak at the cutoff.
                const double alpha = std::sin(w0) / (2.0 * P(1));
                const double cosw = std::cos(w0);
                // Dividing every coefficient by a0 here spares Process that factor for each
                // sample.
                const double a0 = 1.0 + alpha;
                if (m_HighPass)
                {
                    // For the high-pass b0 + b1 + b2 comes to zero, so a constant offset in the
                    // input is removed.
                    b0 = (1.0 + cosw) / 2.0 / a0;
                    b1 = -(1.0 + cosw) / a0;
                }
                else
                {
                    // For the low-pass b0 + b1 + b2 equals 1 + a1 + a2, so a constant input passes
                    // at gain 1.
                    b0 = (1.0 - cosw) / 2.0 / a0;
                    b1 = (1.0 - cosw) / a0;
                }
                b2 = b0;
                a1 = -2.0 * cosw / a0;
                a2 = (1.0 - alpha) / a0;
            }
            bool m_HighPass;
            int m_Rate = 0;
            double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
            double m_State[kMaxChannels][4];
        };

        // A ring of up to `frames` past frames per channel.
        // (Per-sample work without divisions: the units run on every block.)
        struct DelayLine
        {
            KitVector<float> data;
            size_t write = 0;
            size_t frames = 0;
            int channels = 0;
            // Must run before Read or Write, with n at least 1. Any change of layout clears the
            // history. Channels are compared as well as the total, because 100 stereo frames and
            // 200 mono frames fill the same number of floats.
            void Size(size_t n, int ch)
            {
                if (data.size() != n * static_cast<size_t>(ch) || channels != ch)
                {
                    data.assign(n * static_cast<size_t>(ch), 0.0f);
                    write = 0;
                    frames = n;
                    channels = ch;
                }
            }
            size_t Frames() const { return frames; }
            // The write index marks the slot to be filled next, so delay 1 is the previous frame.
            // A delay equal to the ring length wraps to 0 and yields the oldest frame, provided
            // Read comes before this frame's Write. With 4 frames, write 1 and delay 3, the slot
            // is 1 + 4 - 3 = 2.
            float Read(size_t delay, int c) const
            {
                const size_t d = delay < frames ? delay : delay % frames;
                const size_t at = write >= d ? write - d : write + frames - d;
                return data[at * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            }
            void Write(int c, float v) { data[write * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v; }
            // Call once per frame, after the last channel is written, since the channels share one
            // write index.
            void Advance()
            {
                if (++write == frames)
                    write = 0;
            }
        };

        // Index 0 is the delay in milliseconds, 1 the feedback, 3 the dry level and 4 the wet
        // level.
        const ParamSpec kEchoParams[] = {{10.0f, 5000.0f, 500.0f}, {0.0f, 1.0f, 0.5f}, {0.0f, 16.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}};

        class Echo : public ParamEffect
        {
        public:
            Echo() : ParamEffect(kEchoParams, 5) {}
            // The write index can stay where it is, because every slot now holds silence.
            void Reset() override { m_Line.data.assign(m_Line.data.size(), 0.0f); }
            void Process(const float* in, float* out, unsigned int frames, int channels, int rate) override
            {
                // 500 ms at 48000 Hz gives 24000 frames. The floor of one frame keeps the ring
                // from being empty.
                const size_t delay = std::max<size_t>(1, static_cast<size_t>(P(0) * rate / 1000.0f));
                // The ring is exactly as long as the delay, so Read returns the slot that Write
                // replaces next. A new delay time resizes it and thereby drops the echoes still
                // sounding.
                m_Line.Size(delay, channels);
                for (unsigned int f = 0; f < frames; f++)
                {
                    for (int c = 0; c < channels; c++)
                    {
                        const float x = in[f * channels + c];
                        const float delayed = m_Line.Read(delay, c);
                        // With feedback 0.5 and both levels at 1, a single sample of 1 comes out
                        // as 1, then after each delay as 1, 0.5, 0.25 and so on.
                        m_Line.Write(c, x + delayed * P(1));
                        out[f * channels + c] = x * P(3) + delayed * P(4);
                    }
                    m_Line.Advance();
                }
            }

        private:
            DelayLine m_Line;
        };

        const ParamSpec kDistortionParams[] = {{0.0f, 1.0f, 0.5f}};

        class Distortion : public ParamEffect
        {
        public:
            Distortion() : ParamEffect(kDistortionParams, 1) {}
            void Reset() override {}
            void Process(const float* in, float* out, unsigned int frames, int channels, int) override
            {
                // At level 1 the next line would divide by zero; the cap holds k to about 1998.
                const float level = std::min(P(0), 0.999f);
                // Level 0 gives k = 0 and leaves the signal unchanged. Level 0.5 gives k = 2,
                // which lifts an input of 0.5 to 3 * 0.5 / 2 = 0.75, while 1 and -1 map to
                // themselves.
                const float k = 2.0f * level / (1.0f - level);
                for (size_t i = 0; i < static_cast<size_t>(frames) * channels; i++)
                    out[i] = (1.0f + k) * in[i] / (1.0f + k * std::fabs(in[i]));
            }
        };

        // Index 0 is the dry level, 1 to 3 the tap levels, 4 the delay in milliseconds, 5 the
        // sweep rate in Hz, 6 the depth and 7 the feedback.
        const ParamSpec kChorusParams[] = {{0.0f, 1.0f, 0.5f},   {0.0f, 1.0f, 0.5f},  {0.0f, 1.0f, 0.5f}, {0.0f, 1.0f, 0.5f},
                                           {0.1f, 100.0f, 40.0f}, {0.0f, 20.0f, 0.8f}, {0.0f, 1.0f, 0.03f}, {0.0f, 1.0f, 0.0f}};

        class Chorus : public ParamEffect
        {
        public:
            Chorus() : ParamEffect(kChorusParams, 8) {}
            void Reset() override
            {
                m_Line.data.assign(m_Line.data.size(), 0.0f);
                m_Phase = 0.0;
            }
            void Process(const float* in, float* out, unsigned int frames, int channels, int rate) override
            {
                // Sized for the longest sweep, 100 ms at full depth or 200 ms, plus room for the
                // interpolated neighbour. Parameter changes therefore do not clear the line.
                m_Line.Size(static_cast<size_t>(rate) * 210 / 1000 + 4, channels);
                const double base = P(4) * rate / 1000.0;
                for (unsigned int f = 0; f < frames; f++)
                {
                    for (int c = 0; c < channels; c++)
                    {
                        const float x = in[f * channels + c];
                        float wet = 0.0f;
                        for (int tap = 0; tap < 3; tap++)
                        {
                            // Three taps a third of a cycle apart.
                            const double lfo = std::sin(2.0 * kPi * (m_Phase + tap / 3.0));
                            // At least one frame, because a delay of 0 would read the oldest slot
                            // of the ring. With 40 ms, depth 0.03 and 48000 Hz, d swings 57.6
                            // frames either side of 1920.
                            const double d = std::max(1.0, base * (1.0 + P(6) * lfo));
                            const size_t i = static_cast<size_t>(d);
                            const float t = static_cast<float>(d - static_cast<double>(i));
                            // The delay falls between two frames, so they are blended by its
                            // fraction; rounding to whole frames would make the sweep audibly
                            // step.
                            const float a = m_Line.Read(i, c), b = m_Line.Read(i + 1, c);
                            wet += (a + (b - a) * t) * P(1 + tap);
                        }
                        // Dividing by the three taps feeds back their average, not their sum.
                        m_Line.Write(c, x + wet * P(7) / 3.0f);
                        out[f * channels + c] = x * P(0) + wet;
                    }
                    m_Line.Advance();
                    // Advances once per frame, outside the channel loop, so the channels sweep
                    // together. Keeping only the fraction stops the phase from losing precision
                    // over time.
                    m_Phase += P(5) / rate;
                    m_Phase -= std::floor(m_Phase);
                }
            }

        private:
            DelayLine m_Line;
            double m_Phase = 0.0;
        };

        const ParamSpec kReverbParams[] = {
            {-10000.0f, 0.0f, 0.0f},    {-10000.0f, 0.0f, -10000.0f}, {-10000.0f, 0.0f, 0.0f}, {0.1f, 20.0f, 1.0f},
            {0.1f, 2.0f, 0.5f},         {-10000.0f, 1000.0f, -10000.0f}, {0.0f, 0.3f, 0.02f},  {-10000.0f, 2000.0f, 0.0f},
            {0.0f, 0.1f, 0.04f},        {0.0f, 100.0f, 100.0f},       {0.0f, 100.0f, 100.0f},  {20.0f, 20000.0f, 5000.0f},
            {-10000.0f, 0.0f, 0.0f},    {20.0f, 1000.0f, 250.0f}};

        // Hundredths of a decibel to linear gain: 0 gives 1 and -2000 gives 0.1. The bottom of the
        // range counts as true silence.
        float MilliBel(float mB) { return mB <= -10000.0f ? 0.0f : std::pow(10.0f, mB / 2000.0f); }

        // Four delay lines mixed by a Householder matrix; the feedback gain
        // gives the decay time, a one-pole low-pass the HF ratio.
        class SfxReverb : public ParamEffect
        {
        public:
            SfxReverb() : ParamEffect(kReverbParams, 14) {}
            void Reset() override
            {
                for (auto& l : m_Lines)
                    l.data.assign(l.data.size(), 0.0f);
                for (auto& d : m_Damp)
                    d = 0.0f;
            }
            // The properties are copied, so the pointer is needed only during the call. A null
            // pointer or a weight of zero or less returns Process to the unit's own parameters.
            void SetZone(const FMOD_REVERB_PROPERTIES* p, float weight) override
            {
                m_HasZone = p != nullptr && weight > 0.0f;
                if (m_HasZone)
                {
                    m_Zone = *p;
                    m_ZoneWeight = weight;
                }
            }
            void Process(const float* in, float* out, unsigned int frames, int channels, int rate) override
            {
                static const int kLengths[4] = {1557, 1617, 1491, 1422};
                float room = MilliBel(P(1)), reverb = MilliBel(P(7)), decay = P(3), hfRatio = P(4);
                const float dry = MilliBel(P(0));
                if (m_HasZone)
                {
                    // The weight scales room alone, but room multiplies the whole wet signal, so
                    // the reverb fades in linearly with it.
                    room = MilliBel(static_cast<float>(m_Zone.Room)) * m_ZoneWeight;
                    reverb = MilliBel(static_cast<float>(m_Zone.Reverb));
                    // Zone values bypass SetParameter's clamp, so the floor is applied here; the
                    // gains below divide by the decay time.
                    decay = std::max(0.1f, m_Zone.DecayTime);
                    hfRatio = std::max(0.1f, m_Zone.DecayHFRatio);
                }
                for (int i = 0; i < 4; i++)
                    m_Lines[i].Size(static_cast<size_t>(kLengths[i]) * rate / 44100 + 1, 1);
                float gains[4];
                for (int i = 0; i < 4; i++)
                    gains[i] = std::pow(10.0f, -3.0f * static_cast<float>(m_Lines[i].Frames()) / (decay * rate));
                // A higher HF ratio means less damping: 0.5 gives 0.75, and 2 gives 0, which turns
                // the low-pass off.
                const float damp = std::max(0.0f, std::min(0.9f, 1.0f - hfRatio * 0.5f));
                const float wetGain = room * reverb * 0.5f;
                for (unsigned int f = 0; f < frames; f++)
                {
                    float mono = 0.0f;
                    for (int c = 0; c < channels; c++)
                        mono += in[f * channels + c];
                    mono /= static_cast<float>(std::max(1, channels));
                    float taps[4], sum = 0.0f;
                    for (int i = 0; i < 4; i++)
                    {
                        // All four taps are read before any line is written, since each line's
                        // feedback needs the sum of them all.
                        taps[i] = m_Lines[i].Read(m_Lines[i].Frames(), 0);
                        sum += taps[i];
                    }
                    for (int i = 0; i < 4; i++)
                    {
                        // The mix keeps the energy of the taps: 1, 0, 0, 0 becomes 0.5, -0.5,
                        // -0.5, -0.5, whose squares again add up to 1. Decay therefore comes from
                        // the gains and the damping.
                        float fb = (taps[i] - 0.5f * sum) * gains[i];
                        m_Damp[i] = fb + (m_Damp[i] - fb) * damp;
                        m_Lines[i].Write(0, mono + m_Damp[i]);
                        m_Lines[i].Advance();
                    }
                    // Even and odd channels take different pairs of lines, which gives the
                    // mono-fed reverb its stereo width.
                    for (int c = 0; c < channels; c++)
                        out[f * channels + c] = in[f * channels + c] * dry + (c % 2 == 0 ? taps[0] + taps[2] : taps[1] + taps[3]) * wetGain;
                }
            }

        private:
            DelayLine m_Lines[4];
            float m_Damp[4] = {0, 0, 0, 0};
            bool m_HasZone = false;
            FMOD_REVERB_PROPERTIES m_Zone = {};
            float m_ZoneWeight = 0.0f;
        };
    }

    // Returns null for a type without a unit here, so callers must check the result.
    std::unique_ptr<Effect> MakeEffect(FMOD_DSP_TYPE type)
    {
        switch (type)
        {
            case FMOD_DSP_TYPE_LOWPASS: return std::unique_ptr<Effect>(new Biquad(false));
            case FMOD_DSP_TYPE_HIGHPASS: return std::unique_ptr<Effect>(new Biquad(true));
            case FMOD_DSP_TYPE_ECHO: return std::unique_ptr<Effect>(new Echo());
            case FMOD_DSP_TYPE_DISTORTION: return std::unique_ptr<Effect>(new Distortion());
            case FMOD_DSP_TYPE_CHORUS: return std::unique_ptr<Effect>(new Chorus());
            case FMOD_DSP_TYPE_SFXREVERB: return std::unique_ptr<Effect>(new SfxReverb());
            default: return nullptr;
        }
    }

    void SetReverbZone(Effect* reverb, const FMOD_REVERB_PROPERTIES* properties, float weight)
    {
        if (reverb != nullptr)
            reverb->SetZone(properties, weight);
    }
}
