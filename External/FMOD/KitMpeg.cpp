// MPEG audio through libmpg123, read from the sound's bytes in memory.
// MPEG search lets the reader resynchronise past junk; accurate time scans
// the whole stream for its exact length.
#include "External/FMOD/KitInternal.h"
#include <algorithm>

#if defined(KORVI_KIT_HAVE_MPG123)
#include <mpg123.h>

namespace AudioKit
{
    namespace
    {
        // Runs mpg123_init once and keeps the outcome. It is used as a function-local static,
        // which C++ constructs a single time even when several threads arrive together.
        struct MpegLibrary
        {
            MpegLibrary() { ok = mpg123_init() == MPG123_OK; }
            bool ok;
        };

    }

    // The caller owns the returned handle and must delete it. On failure the result is null and
    // *result says whether the library or the allocation failed.
    mpg123_handle* NewMpegHandle(FMOD_MODE mode, FMOD_RESULT* result)
    {
        static MpegLibrary library;
        *result = FMOD_OK;
        if (!library.ok)
        {
            *result = FMOD_ERR_INTERNAL;
            return nullptr;
        }
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        if (handle == nullptr)
        {
            *result = FMOD_ERR_MEMORY;
            return nullptr;
        }
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // A resync limit of 0 forbids skipping junk between frames, so data that is not MPEG fails
        // early; with the search flag the library's default limit stays.
        if ((mode & FMOD_MPEGSEARCH) == 0)
            mpg123_param(handle, MPG123_RESYNC_LIMIT, 0, 0.0);
        // Clears the accepted formats before listing the wanted ones. With signed 16-bit as the
        // one encoding left, Open can state PCM16 without looking at enc.
        mpg123_format_none(handle);
        for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
            mpg123_format(handle, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
        return handle;
    }

    namespace
    {
        // Hands its own address to mpg123 as the reader's handle, so the object must stay where it
        // is once Open has run.
        class MpegDecoder : public Decoder
        {
        public:
            explicit MpegDecoder(ByteSpan bytes) { m_Reader.bytes = bytes; }
            ~MpegDecoder() override
            {
                // The handle is stored before the other steps of Open, so a decoder whose Open
                // failed half-way is cleaned up here as well.
                if (m_Handle != nullptr)
                {
                    mpg123_close(m_Handle);
                    mpg123_delete(m_Handle);
                }
            }
            FMOD_RESULT Open(FMOD_MODE mode)
            {
                FMOD_RESULT made = FMOD_OK;
                m_Handle = NewMpegHandle(mode, &made);
                if (m_Handle == nullptr)
                    return made;
                // The callbacks must be in place before the handle is opened, since opening
                // already reads through them. No cleanup callback is given because the reader
                // belongs to this object.
                if (mpg123_replace_reader_handle(m_Handle, &ReadBytes, &SeekBytes, nullptr) != MPG123_OK ||
                    mpg123_open_handle(m_Handle, this) != MPG123_OK)
                    return FMOD_ERR_FORMAT;
                long r = 0;
                int ch = 0, enc = 0;
                if (mpg123_getformat(m_Handle, &r, &ch, &enc) != MPG123_OK || ch < 1 || ch > 2 || r <= 0)
                    return FMOD_ERR_FORMAT;
                type = FMOD_SOUND_TYPE_MPEG;
                format = FMOD_SOUND_FORMAT_PCM16;
                channels = ch;
                rate = static_cast<int>(r);
                // The scan has to come before the length is asked for; without it mpg123 may
                // return an estimate.
                if ((mode & FMOD_ACCURATETIME) != 0)
                    mpg123_scan(m_Handle);
                const off_t length = mpg123_length(m_Handle);
                // A negative length is an error code and is stored as 0 frames.
                frames = length > 0 ? static_cast<uint64_t>(length) : 0;
                return FMOD_OK;
            }
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                const size_t want = count * static_cast<size_t>(FrameBytes());
                size_t got = 0;
                while (got < want)
                {
                    size_t n = 0;
                    const int err = mpg123_read(m_Handle, destination + got, want - got, &n);
                    // Bytes are counted before the status is looked at, because mpg123 can deliver
                    // data together with a status such as MPG123_DONE.
                    got += n;
                    if (err == MPG123_NEW_FORMAT)
                    {
                        long r = 0;
                        int ch = 0, enc = 0;
                        mpg123_getformat(m_Handle, &r, &ch, &enc);
                        if (ch != channels || r != rate)
                            break; // a stream that changes shape mid-way ends there
                        continue;
                    }
                    // An error after some bytes ends the read short but successfully, so the
                    // decoded part is not lost. The error itself is returned when nothing was
                    // read, and a plain end gives FMOD_OK with 0 frames.
                    if (err == MPG123_DONE || (err != MPG123_OK && got > 0))
                        break;
                    if (err != MPG123_OK)
                        return FMOD_ERR_FILE_BAD;
                    // No error and no bytes means no progress, and going round again could loop
                    // for ever.
                    if (n == 0)
                        break;
                }
                *framesRead = static_cast<uint32_t>(got / static_cast<size_t>(FrameBytes()));
                return FMOD_OK;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                // The offset counts PCM frames, not bytes of the stream; mpg123 returns the new
                // offset, or a negative value on failure.
                return mpg123_seek(m_Handle, static_cast<off_t>(frame), SEEK_SET) >= 0 ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
            }

        private:
            static ssize_t ReadBytes(void* self, void* out, size_t count)
            {
                return static_cast<ssize_t>(static_cast<MpegDecoder*>(self)->m_Reader.Read(out, count));
            }
            static off_t SeekBytes(void* self, off_t offset, int whence)
            {
                return static_cast<off_t>(static_cast<MpegDecoder*>(self)->m_Reader.Seek(offset, whence));
            }

            SpanReader m_Reader;
            mpg123_handle* m_Handle = nullptr;
        };
    }

    FMOD_RESULT OpenMpegDecoder(ByteSpan bytes, FMOD_MODE mode, std::unique_ptr<Decoder>* decoder)
    {
        return OpenCodecDecoder<MpegDecoder>(bytes, decoder, mode);
    }
}
#else
namespace AudioKit
{
    // Without the library, MPEG data gets the same error as an unrecognised format, and the
    // decoder pointer is left untouched.
    FMOD_RESULT OpenMpegDecoder(ByteSpan, FMOD_MODE, std::unique_ptr<Decoder>*) { return FMOD_ERR_FORMAT; }
}
#endif
