// Streams of a file that is still arriving (a download handed to the file
// callbacks): the file stays open for the sound's life, the bytes read so far
// are kept, and a decoder that needs bytes past them asks the read callback
// again. A short read before the size the open reported is the file still
// arriving, not its end: the decoder reports starving and the stream thread
// tries again later, so the mixer plays silence instead of waiting, and no
// byte is taken that the callbacks have not handed over.
//
// WAV and raw PCM are read at a frame's place in the file, so reading
// resumes exactly where the bytes ran out. MPEG audio is handed to libmpg123
// in its feed mode as the bytes come: the decoder keeps what it has not given
// out yet, so a starving stream goes on with the very next sample. Its length
// is unknown until the file is there and the decoder done (getLength answers
// 0, and the stream ends when its reader does, so it does not loop); an MPEG
// file that has arrived whole by the open is read whole. Ogg's library takes
// a short read as the end, so those streams are made of the whole file once
// it is there.
#include "External/FMOD/KitInternal.h"
#include <algorithm>

#if defined(KORVI_KIT_HAVE_MPG123)
#include <mpg123.h>
#endif

namespace AudioKit
{
    namespace
    {
        // Bytes asked for per read callback.
        const uint32_t kReadChunkBytes = 1u << 16;
        // Bytes of a file's start read for its header.
        const uint64_t kHeaderBytes = 1u << 16;
        // No stream's file grows past this.
        const uint64_t kMaxArrivingBytes = 512ull << 20;
    }

    struct ArrivingFile : KitObject
    {
        FMOD_FILE_CLOSECALLBACK close = nullptr;
        FMOD_FILE_READCALLBACK read = nullptr;
        void* handle = nullptr;
        void* userData = nullptr;
        // The size the open reported, from the region's start: until that
        // many bytes have come, a short read means "not yet".
        uint64_t expected = 0;
        std::mutex lock;
        StreamBytes bytes; // from the region's start, as they came
        bool complete = false, failed = false;
        // A reader's last read ended waiting for bytes that had not come.
        // Its decoder says so, not each short read: an MPEG decoder often
        // has what it was asked for from fewer bytes than it asked the file
        // for, and once the stream's ring is full nothing reads again until
        // the mixer takes frames, so a short read's answer would stand after
        // the rest had come.
        std::atomic<bool> starving{false};

        ~ArrivingFile() { close(handle, userData); }

        // Asks the callbacks for bytes until `upTo` are held, the file ends
        // or it has no more for now (lock held).
        void Pull(uint64_t upTo)
        {
            upTo = std::min(upTo, kMaxArrivingBytes);
            while (bytes.size() < upTo && !complete && !failed)
            {
                const size_t have = bytes.size();
                const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(upTo - have, kReadChunkBytes));
                bytes.resize(have + ask);
                unsigned int n = 0;
                const FMOD_RESULT r = read(handle, bytes.data() + have, ask, &n, userData);
                n = std::min(n, ask);
                bytes.resize(have + n);
                if (r == FMOD_OK && n == ask)
                    continue;
                if (r == FMOD_ERR_FILE_EOF && bytes.size() >= expected)
                    complete = true;
                else if (r != FMOD_OK && r != FMOD_ERR_FILE_EOF && r != FMOD_ERR_NOTREADY)
                    failed = true;
                break; // the rest has not arrived yet
            }
            if (bytes.size() >= kMaxArrivingBytes)
                complete = true;
        }

        // Copies up to `size` bytes at `at`; *waiting when fewer came because
        // the rest has not arrived yet, *broken when the callbacks failed.
        size_t ReadAt(uint64_t at, uint8_t* out, size_t size, bool* waiting, bool* broken)
        {
            std::lock_guard<std::mutex> l(lock);
            if (at + size > bytes.size())
                Pull(at + size);
            const size_t n = at < bytes.size() ? static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - at)) : 0;
            if (n > 0)
                memcpy(out, bytes.data() + at, n);
            *waiting = n < size && !complete && !failed;
            *broken = n < size && failed;
            return n;
        }
    };

    namespace
    {
        // Frames of interleaved PCM at a place in an arriving file.
        class ArrivingPcmDecoder : public Decoder
        {
        public:
            ArrivingPcmDecoder(const SoundImpl* sound)
                : m_File(sound->arriving), m_DataOffset(sound->arrivingDataOffset)
            {
                type = sound->type;
                format = sound->format;
                channels = sound->channels;
                rate = sound->rate;
                frames = sound->frames;
            }
            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                const size_t frameBytes = static_cast<size_t>(FrameBytes());
                const uint64_t left = frames > m_Frame ? frames - m_Frame : 0;
                const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, count));
                bool waiting = false, broken = false;
                const size_t got = want == 0 ? 0
                                             : m_File->ReadAt(m_DataOffset + m_Frame * frameBytes, destination,
                                                              static_cast<size_t>(want) * frameBytes, &waiting, &broken);
                // Whole frames only; a frame cut short is read again with its rest.
                const uint32_t n = static_cast<uint32_t>(got / frameBytes);
                WavSamplesToSigned(type, format, destination, n * frameBytes);
                m_Frame += n;
                *framesRead = n;
                m_File->starving.store(waiting && !broken, std::memory_order_relaxed);
                if (broken)
                    return n > 0 ? FMOD_OK : FMOD_ERR_FILE_BAD;
                return waiting ? FMOD_ERR_NOTREADY : FMOD_OK;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                if (frame > frames)
                    return FMOD_ERR_INVALID_PARAM;
                m_Frame = frame; // a place that has not arrived yet starves until it has
                return FMOD_OK;
            }

        private:
            ArrivingFilePtr m_File;
            uint64_t m_DataOffset;
            uint64_t m_Frame = 0;
        };
    }

#if defined(KORVI_KIT_HAVE_MPG123)
    namespace
    {
        // Bytes handed to the MPEG decoder at a time.
        const size_t kMpegFeedBytes = 16384;

        // MPEG audio of an arriving file, fed to libmpg123 from the region's
        // start as the bytes come.
        class ArrivingMpegDecoder : public Decoder
        {
        public:
            ArrivingMpegDecoder(ArrivingFilePtr file, FMOD_MODE mode) : m_File(std::move(file)), m_Mode(mode)
            {
                type = FMOD_SOUND_TYPE_MPEG;
                format = FMOD_SOUND_FORMAT_PCM16;
            }
            ~ArrivingMpegDecoder() override { Close(); }

            // Feeds what has arrived until the stream's format is known:
            // FMOD_OK, or 54 while its first frame has not arrived.
            FMOD_RESULT Probe()
            {
                if (!Restart())
                    return FMOD_ERR_MEMORY;
                for (;;)
                {
                    long r = 0;
                    int ch = 0, enc = 0;
                    const int err = mpg123_getformat(m_Handle, &r, &ch, &enc);
                    if (err == MPG123_OK)
                    {
                        if (ch < 1 || ch > 2 || r <= 0)
                            return FMOD_ERR_FORMAT;
                        channels = ch;
                        rate = static_cast<int>(r);
                        return FMOD_OK;
                    }
                    if (err != MPG123_NEED_MORE)
                        return FMOD_ERR_FORMAT;
                    const FMOD_RESULT fed = FeedMore();
                    if (fed == FMOD_ERR_FILE_EOF)
                        return FMOD_ERR_FORMAT; // the whole file, and no audio frame in it
                    if (fed != FMOD_OK)
                        return fed;
                }
            }
            // A voice's decoder of a sound whose format the probe found.
            void TakeFormat(const SoundImpl* sound)
            {
                channels = sound->channels;
                rate = sound->rate;
            }

            FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
            {
                *framesRead = 0;
                if (m_Handle == nullptr && !Restart())
                    return FMOD_ERR_FILE_BAD;
                const size_t frameBytes = static_cast<size_t>(FrameBytes());
                const size_t want = count * frameBytes;
                size_t got = 0;
                FMOD_RESULT result = FMOD_OK;
                while (got < want && !m_Done)
                {
                    size_t n = 0;
                    const int err = mpg123_read(m_Handle, destination + got, want - got, &n);
                    got += n;
                    if (err == MPG123_OK && n > 0)
                        continue;
                    if (err == MPG123_NEW_FORMAT)
                    {
                        long r = 0;
                        int ch = 0, enc = 0;
                        mpg123_getformat(m_Handle, &r, &ch, &enc);
                        if (ch != channels || r != rate)
                            m_Done = true; // a stream that changes shape mid-way ends there
                        continue;
                    }
                    if (err == MPG123_NEED_MORE || err == MPG123_OK) // nothing given out: it wants bytes
                    {
                        const FMOD_RESULT fed = FeedMore();
                        if (fed == FMOD_OK)
                            continue;
                        if (fed == FMOD_ERR_NOTREADY)
                        {
                            // The decoder keeps what it has not given out:
                            // the next read goes on from the next sample.
                            result = FMOD_ERR_NOTREADY;
                            break;
                        }
                        // All of the file is in (the decoder has given out its
                        // last frame), or the callbacks report it broken.
                        m_Done = true;
                        if (fed != FMOD_ERR_FILE_EOF && got == 0)
                            result = FMOD_ERR_FILE_BAD;
                        break;
                    }
                    m_Done = true; // the stream's end, or a frame the decoder refuses
                    if (err != MPG123_DONE && got == 0)
                        result = FMOD_ERR_FILE_BAD;
                }
                *framesRead = static_cast<uint32_t>(got / frameBytes);
                m_File->starving.store(result == FMOD_ERR_NOTREADY, std::memory_order_relaxed);
                return result;
            }
            FMOD_RESULT Seek(uint64_t frame) override
            {
                if (frame == 0)
                    return m_Fed == 0 && !m_Done ? FMOD_OK : Restart() ? FMOD_OK : FMOD_ERR_FILE_COULDNOTSEEK;
                if (m_Handle == nullptr && !Restart())
                    return FMOD_ERR_FILE_COULDNOTSEEK;
                off_t inputOffset = 0;
                if (mpg123_feedseek(m_Handle, static_cast<off_t>(frame), SEEK_SET, &inputOffset) < 0 || inputOffset < 0)
                    return FMOD_ERR_FILE_COULDNOTSEEK;
                // From the byte the decoder asks for; a place that has not
                // arrived yet starves until it has.
                m_Fed = static_cast<uint64_t>(inputOffset);
                m_Done = false;
                return FMOD_OK;
            }

        private:
            void Close()
            {
                if (m_Handle != nullptr)
                {
                    mpg123_close(m_Handle);
                    mpg123_delete(m_Handle);
                    m_Handle = nullptr;
                }
            }
            // A fresh decoder at the region's start.
            bool Restart()
            {
                Close();
                m_Fed = 0;
                m_Done = false;
                FMOD_RESULT made = FMOD_OK;
                m_Handle = NewMpegHandle(m_Mode, &made);
                if (m_Handle == nullptr)
                    return false;
                if (mpg123_open_feed(m_Handle) != MPG123_OK)
                {
                    Close();
                    return false;
                }
                return true;
            }
            // Hands the decoder the next bytes that have come: FMOD_OK, 54
            // while none have, 22 once all of the file is in, 25 when the
            // callbacks report it broken.
            FMOD_RESULT FeedMore()
            {
                m_Chunk.resize(kMpegFeedBytes);
                bool waiting = false, broken = false;
                const size_t n = m_File->ReadAt(m_Fed, m_Chunk.data(), m_Chunk.size(), &waiting, &broken);
                if (n > 0)
                {
                    if (mpg123_feed(m_Handle, m_Chunk.data(), n) != MPG123_OK)
                        return FMOD_ERR_MEMORY;
                    m_Fed += n;
                    return FMOD_OK;
                }
                return broken ? FMOD_ERR_FILE_BAD : waiting ? FMOD_ERR_NOTREADY : FMOD_ERR_FILE_EOF;
            }

            ArrivingFilePtr m_File;
            FMOD_MODE m_Mode;
            mpg123_handle* m_Handle = nullptr;
            uint64_t m_Fed = 0; // bytes of the region handed to the decoder
            bool m_Done = false;
            StreamBytes m_Chunk;
        };
    }
#endif

    FMOD_RESULT OpenArrivingStream(SoundImpl* sound, FMOD_FILE_OPENCALLBACK open, FMOD_FILE_CLOSECALLBACK close, FMOD_FILE_READCALLBACK read,
                                   FMOD_FILE_SEEKCALLBACK seek, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo)
    {
        unsigned int size = 0;
        void* handle = nullptr;
        void* userData = nullptr;
        FMOD_RESULT r = open(name, 0, &size, &handle, &userData);
        if (r != FMOD_OK)
            return r;
        ArrivingFilePtr file = KitMakeShared<ArrivingFile>();
        file->close = close;
        file->read = read;
        file->handle = handle;
        file->userData = userData;
        const uint64_t offset = exinfo != nullptr ? exinfo->fileoffset : 0;
        const uint64_t wanted = exinfo != nullptr ? exinfo->length : 0;
        const uint64_t length = wanted != 0 ? wanted : (size >= offset ? size - offset : 0);
        if (offset > size || offset + length > size || length == 0)
            return FMOD_ERR_FILE_EOF;
        if (seek(handle, static_cast<unsigned int>(offset), userData) != FMOD_OK)
            return FMOD_ERR_FILE_COULDNOTSEEK;
        file->expected = length;
        std::unique_lock<std::mutex> l(file->lock);
        file->Pull(std::min(length, kHeaderBytes));
        if (file->failed)
            return FMOD_ERR_FILE_BAD;
        const ByteSpan head = {file->bytes.data(), file->bytes.size()};
        if ((sound->mode & FMOD_OPENRAW) != 0)
        {
            if (exinfo == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            const int frameBytes = BytesPerSample(exinfo->format) * exinfo->numchannels;
            if (frameBytes <= 0 || exinfo->numchannels > 16 || exinfo->defaultfrequency <= 0 || exinfo->defaultfrequency > 384000)
                return FMOD_ERR_FORMAT;
            sound->type = FMOD_SOUND_TYPE_RAW;
            sound->rawFormat = sound->format = exinfo->format;
            sound->channels = exinfo->numchannels;
            sound->rate = exinfo->defaultfrequency;
            sound->arrivingDataOffset = 0;
            sound->frames = length / static_cast<uint64_t>(frameBytes);
        }
        else
        {
            if (head.size < 12)
                return file->complete ? FMOD_ERR_FORMAT : FMOD_ERR_NOTREADY;
            const FMOD_SOUND_TYPE sniffed = SniffSoundType(head);
#if defined(KORVI_KIT_HAVE_MPG123)
            if (sniffed == FMOD_SOUND_TYPE_MPEG)
            {
                // A file that is all there already is read whole instead: its
                // length is known then, so it can loop.
                file->Pull(length);
                if (file->failed)
                    return FMOD_ERR_FILE_BAD;
                if (file->bytes.size() >= length)
                    return FMOD_ERR_UNSUPPORTED;
                // The format is the first frame's; the length stays unknown
                // (0) until the decoder has the whole file.
                l.unlock(); // the probe reads through the file's own lock
                ArrivingMpegDecoder probe(file, sound->mode);
                r = probe.Probe();
                if (r != FMOD_OK)
                    return r;
                sound->type = FMOD_SOUND_TYPE_MPEG;
                sound->format = FMOD_SOUND_FORMAT_PCM16;
                sound->channels = probe.channels;
                sound->rate = probe.rate;
                sound->arrivingDataOffset = 0;
                sound->frames = 0;
                sound->defaultFrequency = static_cast<float>(sound->rate);
                sound->arriving = file;
                return FMOD_OK;
            }
#endif
            if (sniffed != FMOD_SOUND_TYPE_WAV)
                return FMOD_ERR_UNSUPPORTED;
            WavLayout layout;
            r = ParseWavLayout(head, &layout);
            if (r == FMOD_ERR_FILE_EOF)
                return file->complete || head.size >= kHeaderBytes ? FMOD_ERR_FORMAT : FMOD_ERR_NOTREADY;
            if (r != FMOD_OK)
                return r;
            sound->type = FMOD_SOUND_TYPE_WAV;
            sound->format = layout.format;
            sound->channels = layout.channels;
            sound->rate = layout.rate;
            sound->arrivingDataOffset = layout.dataOffset;
            // The data chunk says how long the sound is; the bytes that come
            // decide how much of it plays.
            sound->frames = layout.dataClaimed / static_cast<uint64_t>(sound->channels * BytesPerSample(sound->format));
        }
        if (sound->frames == 0)
            return FMOD_ERR_FORMAT;
        sound->defaultFrequency = static_cast<float>(sound->rate);
        sound->arriving = file;
        return FMOD_OK;
    }

    std::unique_ptr<Decoder> NewArrivingDecoder(SoundImpl* sound)
    {
#if defined(KORVI_KIT_HAVE_MPG123)
        if (sound->type == FMOD_SOUND_TYPE_MPEG)
        {
            std::unique_ptr<ArrivingMpegDecoder> d(new ArrivingMpegDecoder(sound->arriving, sound->mode));
            d->TakeFormat(sound);
            return std::unique_ptr<Decoder>(std::move(d));
        }
#endif
        return std::unique_ptr<Decoder>(new ArrivingPcmDecoder(sound));
    }

    void ArrivingState(const SoundImpl* sound, unsigned int* percentBuffered, bool* starving)
    {
        ArrivingFile* file = sound->arriving.get();
        std::lock_guard<std::mutex> l(file->lock);
        if (percentBuffered != nullptr)
        {
            const uint64_t have = file->bytes.size();
            *percentBuffered = file->complete || file->expected == 0
                                   ? 100u
                                   : static_cast<unsigned int>(std::min<uint64_t>(100, have * 100 / file->expected));
        }
        if (starving != nullptr)
            *starving = file->starving.load(std::memory_order_relaxed);
    }
}
