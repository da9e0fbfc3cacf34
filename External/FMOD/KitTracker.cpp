// Tracker modules (it, xm, s3m, mod) through libopenmpt, rendered from the
// sound's bytes in memory to stereo float at a fixed rate; the mixer's
// resampler takes it from there like any other sound.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(KORVI_KIT_HAVE_OPENMPT)
#include <libopenmpt/libopenmpt.h>

namespace AudioKit
{
    namespace
    {
        const int kTrackerRate = 48000;

        class TrackerDecoder : public Decoder
        {
        public:
            explicit TrackerDecoder(ByteSpan bytes) : m_Bytes(bytes) {}
            ~TrackerDecoder() override
            {
                if (m_Module != nullptr)
                    openmpt_module_destroy(m_Module);
            }
            FMOD_RESULT Open(FMOD_SOUND_TYPE announced)
            {
                int error = 0;
                m_Module = openmpt_module_create_from_memory2(m_Bytes.data, m_Bytes.size, &openmpt_log_func_silent, nullptr,
                                                              &openmpt_error_func_ignore, nullptr, &error, nullptr, nullptr);
                if (m_Module == nullptr)
                    return FMOD_ERR_FORMAT;
                // The song plays once; the sound's own loop mode repeats it.
                openmpt_module_set_repeat_count(m_Module, 0);
                const double seconds = openmpt_module_get_duration_seconds(m_Module);
                const int32_t patternChannels = openmpt_module_get_num_channels(m_Module);
                if (!(seconds > 0.0) || !std::isfinite(seconds) || patternChannels < 1)
                    return FMOD_ERR_FORMAT;
                type = announced;
                format = FMOD_SOUND_FORMAT_PCMFLOAT;
                channels = 2;
                rate = kTrackerRate;
                frames = static_cast<uint64_t>(std::ceil(std::min(seconds, 86400.0) * kTrackerRate));
                framesKnown = true;
                musicChannels = patternChannels;
                return FMOD_OK;
            }
            // The module player renders on past the song's end (to the end
            // of its last tick and beyond), so the sound ends at the song's
            // length; it is asked for the same pieces whatever the caller
            // asks, so a sample decoded at creation and a stream decoded per
            // voice give the same frames.
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                float* out = reinterpret_cast<float*>(destination);
                count = static_cast<uint32_t>(std::min<uint64_t>(count, frames > m_Frame ? frames - m_Frame : 0));
                uint32_t got = 0;
                while (got < count)
                {
                    if (m_PieceAt == m_PieceFrames)
                    {
                        if (m_SongEnded)
                            break;
                        m_PieceFrames = static_cast<uint32_t>(
                            openmpt_module_read_interleaved_float_stereo(m_Module, kTrackerRate, kPieceFrames, m_Piece));
                        m_PieceAt = 0;
                        MakeFloatSamplesFinite(reinterpret_cast<uint8_t*>(m_Piece), m_PieceFrames * 2u * sizeof(float));
                        if (m_PieceFrames < kPieceFrames)
                            m_SongEnded = true;
                        if (m_PieceFrames == 0)
                            break;
                    }
                    const uint32_t n = std::min(count - got, m_PieceFrames - m_PieceAt);
                    memcpy(out + got * 2u, m_Piece + m_PieceAt * 2u, n * 2u * sizeof(float));
                    m_PieceAt += n;
                    got += n;
                }
                m_Frame += got;
                *framesRead = got;
                return FMOD_OK;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                openmpt_module_set_position_seconds(m_Module, static_cast<double>(frame) / kTrackerRate);
                m_PieceAt = m_PieceFrames = 0;
                m_SongEnded = false;
                m_Frame = frame;
                return FMOD_OK;
            }

        private:
            ByteSpan m_Bytes;
            openmpt_module* m_Module = nullptr;
            static const uint32_t kPieceFrames = 1024;
            float m_Piece[kPieceFrames * 2];
            uint32_t m_PieceAt = 0, m_PieceFrames = 0;
            bool m_SongEnded = false;
            uint64_t m_Frame = 0;
        };
    }

    FMOD_RESULT OpenTrackerDecoder(ByteSpan bytes, FMOD_SOUND_TYPE type, std::unique_ptr<Decoder>* decoder)
    {
        return OpenCodecDecoder<TrackerDecoder>(bytes, decoder, type);
    }
}
#else
namespace AudioKit
{
    FMOD_RESULT OpenTrackerDecoder(ByteSpan, FMOD_SOUND_TYPE, std::unique_ptr<Decoder>*) { return FMOD_ERR_FORMAT; }
}
#endif
