// Sample formats, the format sniffer, our sub-sound bank table, and the two
// decoders of our own: WAV (PCM 8/16/24, float, 1-8 channels, extensible)
// and raw PCM. Every count read from the data is capped by the bytes present.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>

namespace AudioKit
{
    // Four characters without a terminating zero, so compare it with memcmp and a length of 4.
    const char kBankMagic[4] = {'K', 'V', 'B', 'K'};

    namespace
    {
        uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
        // Bytes are widened before shifting, because a top byte of 0x80 or more shifted by 24
        // would not fit a signed int. Assembling by hand also works at any alignment and on any
        // byte order.
        uint32_t U32(const uint8_t* p)
        {
            return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                   (static_cast<uint32_t>(p[3]) << 24);
        }

        // Frames of interleaved samples in one block of memory.
        class PcmDecoder : public Decoder
        {
        public:
            PcmDecoder(FMOD_SOUND_TYPE soundType, const uint8_t* data, size_t size, FMOD_SOUND_FORMAT sampleFormat, int channelCount,
                       int sampleRate)
                : m_Data(data)
            {
                type = soundType;
                format = sampleFormat;
                channels = channelCount;
                rate = sampleRate;
                const size_t frameBytes = static_cast<size_t>(FrameBytes());
                // A trailing partial frame is dropped: 10 bytes of 4-byte frames make 2 frames. A
                // frame size of 0 gives an empty sound instead of a division by zero.
                frames = frameBytes > 0 ? size / frameBytes : 0;
            }
            // The count is in frames, and the destination must have room for that many. At the end
            // it still returns FMOD_OK with fewer frames, finally 0, so callers have to look at
            // framesRead.
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                const uint64_t left = frames > m_Frame ? frames - m_Frame : 0;
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, count));
                const size_t fb = static_cast<size_t>(FrameBytes());
                memcpy(destination, m_Data + m_Frame * fb, n * fb);
                // Converts the copy in the destination and leaves the source bytes alone, so
                // seeking back and reading again gives the same samples.
                WavSamplesToSigned(type, format, destination, n * fb);
                m_Frame += n;
                *framesRead = n;
                return FMOD_OK;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                // A seek to exactly the end is allowed; the next Read then yields 0 frames.
                if (frame > frames)
                    return FMOD_ERR_INVALID_PARAM;
                m_Frame = frame;
                return FMOD_OK;
            }

        private:
            const uint8_t* m_Data;
            uint64_t m_Frame = 0;
        };
    }

    // Zero marks a format not handled here, and OpenRawDecoder uses it as its test for that.
    int BytesPerSample(FMOD_SOUND_FORMAT format)
    {
        switch (format)
        {
            case FMOD_SOUND_FORMAT_PCM8: return 1;
            case FMOD_SOUND_FORMAT_PCM16: return 2;
            case FMOD_SOUND_FORMAT_PCM24: return 3;
            case FMOD_SOUND_FORMAT_PCMFLOAT: return 4;
            default: return 0;
        }
    }

    // Replaces NaN and infinite samples with silence in place. The values go through memcpy
    // because the buffer need not be aligned for floats, and up to three leftover bytes at the end
    // are not touched.
    void MakeFloatSamplesFinite(uint8_t* samples, size_t bytes)
    {
        for (size_t at = 0; at + 4 <= bytes; at += 4)
        {
            float v;
            memcpy(&v, samples + at, 4);
            if (!std::isfinite(v))
                memset(samples + at, 0, 4);
        }
    }

    // WAV stores 8-bit samples unsigned around 128, while SampleToFloat expects them signed.
    // Flipping the top bit maps 0x80 to 0, 0xFF to 127 and 0x00 to -128. A second call on the same
    // bytes would undo the first.
    void WavSamplesToSigned(FMOD_SOUND_TYPE type, FMOD_SOUND_FORMAT format, uint8_t* samples, size_t bytes)
    {
        if (type != FMOD_SOUND_TYPE_WAV || format != FMOD_SOUND_FORMAT_PCM8)
            return;
        for (size_t i = 0; i < bytes; ++i)
            samples[i] ^= 0x80;
    }

    // Divides by the size of the negative range, so the lowest integer sample gives exactly -1 and
    // the highest stays just below 1: 8-bit 127 becomes about 0.992.
    float SampleToFloat(const uint8_t* p, FMOD_SOUND_FORMAT format)
    {
        switch (format)
        {
            case FMOD_SOUND_FORMAT_PCM8: return static_cast<int8_t>(p[0]) / 128.0f;
            case FMOD_SOUND_FORMAT_PCM16: return static_cast<int16_t>(U16(p)) / 32768.0f;
            case FMOD_SOUND_FORMAT_PCM24:
            {
                // The three bytes go into the top of the word so that the shift back down carries
                // the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
                int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                                 static_cast<uint32_t>(p[2]) << 24) >> 8;
                return v / 8388608.0f;
            }
            case FMOD_SOUND_FORMAT_PCMFLOAT:
            {
                float f;
                memcpy(&f, p, 4);
                return std::isfinite(f) ? f : 0.0f;
            }
            default: return 0.0f;
        }
    }

    // Each test checks the size before it touches a byte, so short or empty input falls through to
    // unknown.
    FMOD_SOUND_TYPE SniffSoundType(ByteSpan b)
    {
        const uint8_t* p = b.data;
        if (b.size >= 12 && memcmp(p, "RIFF", 4) == 0 && memcmp(p + 8, "WAVE", 4) == 0)
            return FMOD_SOUND_TYPE_WAV;
        if (b.size >= 4 && memcmp(p, "OggS", 4) == 0)
            return FMOD_SOUND_TYPE_OGGVORBIS;
        if (b.size >= 8 && memcmp(p, kBankMagic, 4) == 0)
            return FMOD_SOUND_TYPE_FSB;
        if (b.size >= 17 && memcmp(p, "Extended Module: ", 17) == 0)
            return FMOD_SOUND_TYPE_XM;
        if (b.size >= 4 && memcmp(p, "IMPM", 4) == 0)
            return FMOD_SOUND_TYPE_IT;
        if (b.size >= 48 && memcmp(p + 44, "SCRM", 4) == 0)
            return FMOD_SOUND_TYPE_S3M;
        // The tag of a MOD file sits behind its title and sample headers, at offset 1080, hence
        // the minimum of 1084 bytes.
        if (b.size >= 1084)
        {
            static const char* kModTags[] = {"M.K.", "M!K!", "FLT4", "FLT8", "4CHN", "6CHN", "8CHN"};
            for (const char* tag : kModTags)
                if (memcmp(p + 1080, tag, 4) == 0)
                    return FMOD_SOUND_TYPE_MOD;
        }
        // MPEG comes last because a frame sync is only a few bits and matches by chance far more
        // easily than the signatures above.
        if (b.size >= 3 && memcmp(p, "ID3", 3) == 0)
            return FMOD_SOUND_TYPE_MPEG;
        // An MPEG audio frame sync: 11 set bits, a layer, a valid bit rate and sample rate.
        if (b.size >= 4 && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && (p[1] & 0x06) != 0 && (p[2] & 0xF0) != 0xF0 && (p[2] & 0x0C) != 0x0C)
            return FMOD_SOUND_TYPE_MPEG;
        return FMOD_SOUND_TYPE_UNKNOWN;
    }

    // The layout is the magic, a 32-bit count, then one offset and length pair per entry, with
    // offsets counted from the start of the bank. The spans point into the caller's bytes. Entries
    // are appended as they pass, so after a false return the list may hold some and should be
    // ignored.
    bool ReadBankTable(ByteSpan b, KitVector<ByteSpan>* entries)
    {
        if (b.size < 8 || memcmp(b.data, kBankMagic, 4) != 0)
            return false;
        const uint64_t count = U32(b.data + 4);
        // The table itself must fit in the bytes present.
        if (count == 0 || count > (b.size - 8) / 8)
            return false;
        for (uint64_t i = 0; i < count; i++)
        {
            const uint8_t* e = b.data + 8 + i * 8;
            const uint64_t offset = U32(e), length = U32(e + 4);
            // Data may not overlap the table: with 2 entries the lowest valid offset is 24. The
            // sum is taken in 64 bits, so two large 32-bit values cannot wrap past the size check.
            if (offset < 8 + count * 8 || length == 0 || offset + length > b.size)
                return false;
            entries->push_back({b.data + offset, static_cast<size_t>(length)});
        }
        return true;
    }

    FMOD_RESULT OpenRawDecoder(ByteSpan bytes, FMOD_SOUND_FORMAT format, int channels, int rate, std::unique_ptr<Decoder>* decoder)
    {
        // Raw data has no header to check against, so the caller's description is tested here. On
        // an error the decoder pointer is left as it was.
        if (BytesPerSample(format) == 0 || channels < 1 || channels > 16 || rate <= 0 || rate > 384000)
            return FMOD_ERR_FORMAT;
        decoder->reset(new PcmDecoder(FMOD_SOUND_TYPE_RAW, bytes.data, bytes.size, format, channels, rate));
        return FMOD_OK;
    }

    // Walks the chunks until it meets the data chunk and fills in the layout only on success.
    // FMOD_ERR_FILE_EOF means more bytes could still complete the file; FMOD_ERR_FORMAT means they
    // would not help.
    FMOD_RESULT ParseWavLayout(ByteSpan b, WavLayout* layout)
    {
        if (SniffSoundType(b) != FMOD_SOUND_TYPE_WAV)
            return FMOD_ERR_FORMAT;
        // The RIFF size may claim more than is present: the chunks present count.
        size_t end = std::min<uint64_t>(b.size, 8ull + U32(b.data + 4));
        size_t at = 12;
        bool haveFormat = false;
        uint16_t tag = 0, channels = 0, bits = 0, blockAlign = 0;
        uint32_t rate = 0;
        while (at + 8 <= end)
        {
            const uint8_t* chunk = b.data + at;
            const uint64_t size = U32(chunk + 4);
            const size_t body = at + 8;
            // Capped at the end, so later steps cannot run past the buffer whatever size the chunk
            // claims.
            const size_t present = static_cast<size_t>(std::min<uint64_t>(size, end - body));
            // A chunk the bytes end inside may still be arriving.
            const bool cut = present < size && end == b.size;
            if (memcmp(chunk, "fmt ", 4) == 0)
            {
                // If the RIFF size, not the buffer, ended the chunk early, further bytes would not
                // lengthen it, so that case is a format error.
                if (present < 16)
                    return cut ? FMOD_ERR_FILE_EOF : FMOD_ERR_FORMAT;
                const uint8_t* f = b.data + body;
                tag = U16(f);
                channels = U16(f + 2);
                rate = U32(f + 4);
                blockAlign = U16(f + 12);
                bits = U16(f + 14);
                if (tag == 0xFFFE)
                {
                    // Extensible: the sub-format GUID's first two bytes are the tag.
                    if (present < 40)
                        return cut ? FMOD_ERR_FILE_EOF : FMOD_ERR_FORMAT;
                    tag = U16(f + 24);
                }
                haveFormat = true;
            }
            else if (memcmp(chunk, "data", 4) == 0)
            {
                // The samples cannot be interpreted without a format, so a data chunk that comes
                // first is rejected.
                if (!haveFormat)
                    return FMOD_ERR_FORMAT;
                FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
                if (tag == 1 && bits == 8)
                    format = FMOD_SOUND_FORMAT_PCM8;
                else if (tag == 1 && bits == 16)
                    format = FMOD_SOUND_FORMAT_PCM16;
                else if (tag == 1 && bits == 24)
                    format = FMOD_SOUND_FORMAT_PCM24;
                else if (tag == 3 && bits == 32)
                    format = FMOD_SOUND_FORMAT_PCMFLOAT;
                // The block size must agree with the other fields, since the decoder computes its
                // own frame size from them: 16-bit stereo needs 4.
                if (format == FMOD_SOUND_FORMAT_NONE || channels < 1 || channels > 8 || rate == 0 || rate > 384000 ||
                    blockAlign != channels * BytesPerSample(format))
                    return FMOD_ERR_FORMAT;
                layout->format = format;
                layout->channels = channels;
                layout->rate = static_cast<int>(rate);
                layout->dataOffset = body;
                // The claimed size can exceed the present one when the bytes stop inside the
                // chunk; both are reported so a caller can tell.
                layout->dataClaimed = size;
                layout->dataPresent = present;
                return FMOD_OK;
            }
            // Chunks are padded to an even length: a body of 5 bytes at offset 20 puts the next
            // chunk at 26.
            at = body + present + (present & 1);
        }
        // No data chunk among the bytes present: a file still arriving may
        // bring it later, a whole one is damaged.
        return FMOD_ERR_FILE_EOF;
    }

    FMOD_RESULT OpenWavDecoder(ByteSpan b, std::unique_ptr<Decoder>* decoder)
    {
        WavLayout layout;
        const FMOD_RESULT r = ParseWavLayout(b, &layout);
        // The bytes are taken as the whole file here, so even the result that asks for more data
        // becomes a format error.
        if (r != FMOD_OK)
            return FMOD_ERR_FORMAT;
        // A data chunk cut short plays what is there.
        decoder->reset(new PcmDecoder(FMOD_SOUND_TYPE_WAV, b.data + layout.dataOffset, layout.dataPresent, layout.format, layout.channels,
                                      layout.rate));
        return FMOD_OK;
    }
}
