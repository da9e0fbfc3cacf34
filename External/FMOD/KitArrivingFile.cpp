// Streams of a file that is still arriving (a download handed to the file
// callbacks): the file stays open for the sound's life, the bytes read so far
// are kept, and a decoder that needs bytes past them asks the read callback
// again. A short read before the size the open reported is the file still
// arriving, not its end: the decoder reports starving and the stream thread
// tries again later, so the mixer plays silence instead of waiting, and no
// byte is taken that the callbacks have not handed over.
//
// Only WAV and raw PCM are read this way (a frame is at a known place in the
// file, so reading resumes exactly where the bytes ran out); the codecs'
// libraries take a short read as the end, so those streams are made of the
// whole file once it is there.
#include "External/FMOD/KitInternal.h"
#include <algorithm>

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
            starving.store(*waiting, std::memory_order_relaxed);
            return n;
        }
    };

    void ArrivingFileDeleter::operator()(ArrivingFile* file) const { delete file; }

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
                m_Frame += n;
                *framesRead = n;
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

    FMOD_RESULT OpenArrivingStream(SoundImpl* sound, FMOD_FILE_OPENCALLBACK open, FMOD_FILE_CLOSECALLBACK close, FMOD_FILE_READCALLBACK read,
                                   FMOD_FILE_SEEKCALLBACK seek, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo)
    {
        unsigned int size = 0;
        void* handle = nullptr;
        void* userData = nullptr;
        FMOD_RESULT r = open(name, 0, &size, &handle, &userData);
        if (r != FMOD_OK)
            return r;
        ArrivingFilePtr file(new ArrivingFile(), ArrivingFileDeleter(), KitAllocator<ArrivingFile>());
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
        std::lock_guard<std::mutex> l(file->lock);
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
            if (SniffSoundType(head) != FMOD_SOUND_TYPE_WAV)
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

    std::unique_ptr<Decoder> NewArrivingDecoder(SoundImpl* sound) { return std::unique_ptr<Decoder>(new ArrivingPcmDecoder(sound)); }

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
