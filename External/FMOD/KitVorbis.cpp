// Ogg Vorbis through libvorbisfile, read from the sound's bytes in memory.
#include "External/FMOD/KitInternal.h"
#include <algorithm>

#if defined(KORVI_KIT_HAVE_VORBIS)
#include <vorbis/vorbisfile.h>

namespace AudioKit
{
    namespace
    {
        class VorbisDecoder : public Decoder
        {
        public:
            explicit VorbisDecoder(ByteSpan bytes) { m_Reader.bytes = bytes; }
            // libvorbisfile state exists only after a successful open; m_File has no initialiser,
            // so clearing it any earlier would work on garbage.
            ~VorbisDecoder() override
            {
                if (m_Open)
                    ov_clear(&m_File);
            }
            FMOD_RESULT Open()
            {
                // The close slot is null because the bytes are not a file this decoder should
                // close. The decoder itself is the data source handed to the callbacks, so it must
                // stay at the same address once opened.
                ov_callbacks callbacks = {&ReadBytes, &SeekBytes, nullptr, &TellBytes};
                if (ov_open_callbacks(this, &m_File, nullptr, 0, callbacks) != 0)
                    return FMOD_ERR_FORMAT;
                // Set before the header checks, so that a stream rejected below is still cleared
                // by the destructor.
                m_Open = true;
                vorbis_info* info = ov_info(&m_File, -1);
                if (info == nullptr || info->channels < 1 || info->channels > 8 || info->rate <= 0 || info->rate > 384000)
                    return FMOD_ERR_FORMAT;
                type = FMOD_SOUND_TYPE_OGGVORBIS;
                format = FMOD_SOUND_FORMAT_PCM16;
                channels = info->channels;
                rate = static_cast<int>(info->rate);
                const ogg_int64_t total = ov_pcm_total(&m_File, -1);
                // ov_pcm_total answers a negative code when it cannot tell the length; that
                // becomes 0 frames rather than a huge unsigned number.
                frames = total > 0 ? static_cast<uint64_t>(total) : 0;
                return FMOD_OK;
            }
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                const size_t frameBytes = static_cast<size_t>(FrameBytes());
                size_t want = count * frameBytes, got = 0;
                while (got < want)
                {
                    int section = 0;
                    // ov_read hands back at most about one packet per call, hence the loop. The
                    // request is capped at 1 MiB so it fits the int parameter; 0, 2, 1 ask for
                    // little-endian, 16-bit, signed samples.
                    const long n = ov_read(&m_File, reinterpret_cast<char*>(destination + got),
                                           static_cast<int>(std::min<size_t>(want - got, 1 << 20)), 0, 2, 1, &section);
                    if (n == OV_HOLE)
                        continue; // a gap in the stream: the next page carries on
                    // Frames decoded before the error are still delivered as a short success; the
                    // error is returned only when this call has nothing to give.
                    if (n < 0)
                        return got > 0 ? Done(got, framesRead) : FMOD_ERR_FILE_BAD;
                    if (n == 0)
                        break;
                    // A chained stream that changes its channel count is not followed.
                    vorbis_info* info = ov_info(&m_File, section);
                    // The bytes just written are left out of got, so the caller sees only frames
                    // laid out with the channel count fixed in Open.
                    if (info == nullptr || info->channels != channels)
                        break;
                    got += static_cast<size_t>(n);
                }
                return Done(got, framesRead);
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                // ov_pcm_seek is exact to the sample, so the next Read starts at this very frame.
                return ov_pcm_seek(&m_File, static_cast<ogg_int64_t>(frame)) == 0 ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
            }

        private:
            FMOD_RESULT Done(size_t bytes, uint32_t* framesRead)
            {
                *framesRead = static_cast<uint32_t>(bytes / static_cast<size_t>(FrameBytes()));
                return FMOD_OK;
            }
            static size_t ReadBytes(void* out, size_t size, size_t count, void* self)
            {
                // Follows fread: the result counts whole items, not bytes, so 10 bytes read with
                // size 4 give 2. The zero test keeps the division valid.
                return size == 0 ? 0 : static_cast<VorbisDecoder*>(self)->m_Reader.Read(out, size * count) / size;
            }
            static int SeekBytes(void* self, ogg_int64_t offset, int whence)
            {
                return static_cast<VorbisDecoder*>(self)->m_Reader.Seek(offset, whence) < 0 ? -1 : 0;
            }
            static long TellBytes(void* self) { return static_cast<long>(static_cast<VorbisDecoder*>(self)->m_Reader.at); }

            SpanReader m_Reader;
            OggVorbis_File m_File;
            bool m_Open = false;
        };
    }

    FMOD_RESULT OpenVorbisDecoder(ByteSpan bytes, std::unique_ptr<Decoder>* decoder)
    {
        return OpenCodecDecoder<VorbisDecoder>(bytes, decoder);
    }
}
#else
namespace AudioKit
{
    // Without the library the signature stays the same, so callers link unchanged and get a format
    // error, with the decoder pointer left untouched.
    FMOD_RESULT OpenVorbisDecoder(ByteSpan, std::unique_ptr<Decoder>*) { return FMOD_ERR_FORMAT; }
}
#endif
