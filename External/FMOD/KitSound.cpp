// Sounds: creation from a path (through the file callbacks), from memory or
// from the caller's PCM callbacks; samples decoded at creation, streams and
// compressed samples decoded per voice; sub-sounds of our bank; lock/unlock.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace AudioKit;

namespace
{
    // No sound decodes to more than this (a guard against data that claims
    // far more than it could hold).
    const uint64_t kMaxDecodedBytes = 128ull << 20;
    // A bank's sub-sounds share one budget: its entries may all name the
    // same bytes, so a per-sound limit alone would let a small bank decode
    // to its entry count times that limit. The budget grows with the bank's
    // size (room for compressed entries), from a floor for small banks.
    const uint64_t kBankDecodeExpansion = 64;
    // Worked through BuildFromBytes: a 100 KiB bank would get 6.25 MiB and is raised to this 8 MiB
    // floor, a 1 MiB bank gets 64 MiB, and a 10 MiB bank would get 640 MiB and is held to the 512
    // MiB ceiling.
    const uint64_t kMinBankDecodedBytes = 8ull << 20;
    const uint64_t kMaxBankDecodedBytes = 512ull << 20;
    // ReadNamedFile refuses a region longer than this with an end-of-file error, before any room
    // is made for it.
    const uint64_t kMaxFileBytes = 512ull << 20;
    // A sample is decoded in steps of this many frames, so 16-bit stereo goes through a 16 KiB
    // buffer.
    const uint32_t kDecodeChunkFrames = 4096;
    // Decoded bytes per encoded byte a sample's room is made for up front.
    const uint64_t kMaxReservedExpansion = 32;
    // Stands in when the caller leaves decodebuffersize at zero.
    const unsigned int kDefaultUserDecodeFrames = 400;

    // The caller's PCM callbacks as a decoder; the buffer is zeroed before
    // each call, so a callback that writes nothing gives silence.
    class UserDecoder : public Decoder
    {
    public:
        // A frameCount of zero means open-ended: Read then never reports an end and Seek accepts
        // any position.
        UserDecoder(SoundImpl* sound, FMOD_SOUND_FORMAT sampleFormat, int channelCount, int sampleRate, uint64_t frameCount)
            : m_Sound(sound)
        {
            type = FMOD_SOUND_TYPE_USER;
            format = sampleFormat;
            channels = channelCount;
            rate = sampleRate;
            frames = frameCount;
        }
        FMOD_RESULT Read(uint8_t* destination, uint32_t count, uint32_t* framesRead) override
        {
            uint32_t n = count;
            // With a known length the request is clipped to what is left: at frame 900 of 1000, a
            // request for 400 gives 100, and at or past the end it gives 0, which TakeDecoder
            // takes as the end.
            if (frames != 0)
                n = static_cast<uint32_t>(std::min<uint64_t>(count, frames > m_Frame ? frames - m_Frame : 0));
            const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(FrameBytes());
            memset(destination, 0, bytes);
            if (n > 0 && m_Sound->pcmRead != nullptr)
            {
                // The cast goes to the public base class first, so the handle the callback
                // receives is the address of the FMOD::Sound part, the same one createSound hands
                // out, wherever that base sits inside SoundImpl.
                const FMOD_RESULT r = m_Sound->pcmRead(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(m_Sound)), destination,
                                                       static_cast<unsigned int>(bytes));
                // On an error the position stays put and framesRead is left unwritten, so a caller
                // must check the result before using the count.
                if (r != FMOD_OK)
                    return r;
            }
            m_Frame += n;
            *framesRead = n;
            return FMOD_OK;
        }
        // Seeking to exactly the end is allowed, and the next Read then gives zero frames. The
        // position moves before the callback runs, so it has changed even when the callback
        // reports an error.
        FMOD_RESULT Seek(uint64_t frame) override
        {
            if (frames != 0 && frame > frames)
                return FMOD_ERR_INVALID_PARAM;
            m_Frame = frame;
            // The callback takes a 32-bit position, so a later frame is passed as the highest
            // value instead of wrapping round to an early one.
            if (m_Sound->pcmSetPos != nullptr)
                return m_Sound->pcmSetPos(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(m_Sound)), 0,
                                          static_cast<unsigned int>(std::min<uint64_t>(frame, 0xFFFFFFFFu)), FMOD_TIMEUNIT_PCM);
            return FMOD_OK;
        }

    private:
        // Borrowed, not owned: a decoder must be gone before its sound is. Sound::release resets
        // the decoders of the voices that use the sound before it deletes it.
        SoundImpl* m_Sound;
        uint64_t m_Frame = 0;
    };

    // Opens a decoder by type over the sound's encoded bytes. The view must be set beforehand, and
    // for raw data rawFormat, channels and rate too, since raw bytes carry no header to take them
    // from. NewDecoder comes back here with the stored type for each new voice.
    FMOD_RESULT OpenDecoderFor(SoundImpl* sound, FMOD_SOUND_TYPE type, std::unique_ptr<Decoder>* decoder)
    {
        const ByteSpan bytes = sound->encodedView;
        switch (type)
        {
            case FMOD_SOUND_TYPE_WAV: return OpenWavDecoder(bytes, decoder);
            case FMOD_SOUND_TYPE_OGGVORBIS: return OpenVorbisDecoder(bytes, decoder);
            case FMOD_SOUND_TYPE_MPEG: return OpenMpegDecoder(bytes, sound->mode, decoder);
            case FMOD_SOUND_TYPE_RAW: return OpenRawDecoder(bytes, sound->rawFormat, sound->channels, sound->rate, decoder);
            case FMOD_SOUND_TYPE_IT:
            case FMOD_SOUND_TYPE_XM:
            case FMOD_SOUND_TYPE_S3M:
            case FMOD_SOUND_TYPE_MOD: return OpenTrackerDecoder(bytes, type, decoder);
            default: return FMOD_ERR_FORMAT; // the kit's own bank format is not read here
        }
    }

    // The four travel together so that a file is never opened through one set of callbacks and
    // read or closed through another.
    struct FileCallbacks
    {
        FMOD_FILE_OPENCALLBACK open;
        FMOD_FILE_CLOSECALLBACK close;
        FMOD_FILE_READCALLBACK read;
        FMOD_FILE_SEEKCALLBACK seek;
    };

    // The caller's file callbacks, else the system's (open null: none, the
    // name is a path).
    FMOD_RESULT PickFileCallbacks(SystemImpl* s, const FMOD_CREATESOUNDEXINFO* exinfo, FileCallbacks* out)
    {
        *out = {s->fileOpen, s->fileClose, s->fileRead, s->fileSeek};
        // The caller's callbacks replace the system's as a whole set. If one of the four is
        // missing the call is refused, because filling the gap from the system's set would hand it
        // a file handle it did not create.
        if (HasUserFileCallbacks(exinfo))
        {
            // The name is then the caller's opaque handle: only its callbacks see it.
            if (exinfo->useropen == nullptr || exinfo->userclose == nullptr || exinfo->userread == nullptr || exinfo->userseek == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            *out = {exinfo->useropen, exinfo->userclose, exinfo->userread, exinfo->userseek};
        }
        return FMOD_OK;
    }

    // Reads the named file's region through the system's (or the caller's) file callbacks.
    FMOD_RESULT ReadNamedFile(SystemImpl* s, const char* name, const FMOD_CREATESOUNDEXINFO* exinfo, SampleBytes* out)
    {
        FileCallbacks callbacks;
        const FMOD_RESULT picked = PickFileCallbacks(s, exinfo, &callbacks);
        if (picked != FMOD_OK)
            return picked;
        const FMOD_FILE_OPENCALLBACK open = callbacks.open;
        const FMOD_FILE_CLOSECALLBACK close = callbacks.close;
        const FMOD_FILE_READCALLBACK read = callbacks.read;
        const FMOD_FILE_SEEKCALLBACK seek = callbacks.seek;
        // Both may be left at zero: reading then starts at the beginning and a zero length means
        // the rest of the file. For a 1000-byte file and offset 200, length 0 reads 800 bytes,
        // while length 900 would end at 1100 and is refused.
        const uint64_t offset = exinfo != nullptr ? exinfo->fileoffset : 0;
        const uint64_t wanted = exinfo != nullptr ? exinfo->length : 0;
        if (open == nullptr)
        {
            FILE* f = fopen(name, "rb");
            if (f == nullptr)
                return FMOD_ERR_FILE_NOTFOUND;
            // The size is found by seeking to the end, so the file position has to be set again
            // before the read, even for offset zero.
            fseek(f, 0, SEEK_END);
            const long size = ftell(f);
            FMOD_RESULT r = FMOD_OK;
            if (size < 0 || offset > static_cast<uint64_t>(size))
                r = FMOD_ERR_FILE_EOF;
            // When the size or offset was refused above, this subtraction can wrap; the result is
            // then unused, as every later step tests r first.
            const uint64_t length = wanted != 0 ? wanted : static_cast<uint64_t>(size) - offset;
            if (r == FMOD_OK && (offset + length > static_cast<uint64_t>(size) || length > kMaxFileBytes))
                r = FMOD_ERR_FILE_EOF;
            if (r == FMOD_OK)
            {
                out->resize(length);
                if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0)
                    r = FMOD_ERR_FILE_COULDNOTSEEK;
                else if (fread(out->data(), 1, length, f) != length)
                    r = FMOD_ERR_FILE_EOF;
            }
            fclose(f);
            return r;
        }
        unsigned int size = 0;
        void* handle = nullptr;
        void* userData = nullptr;
        // From here on the file is open, so every path below has to reach the close call at the
        // end; the early return is just for an open that failed.
        FMOD_RESULT r = open(name, 0, &size, &handle, &userData);
        if (r != FMOD_OK)
            return r;
        // An offset beyond the reported size gives length zero here and is then refused by the
        // check that follows. An empty region is refused too.
        const uint64_t length = wanted != 0 ? wanted : (size >= offset ? size - offset : 0);
        if (offset > size || offset + length > size || length == 0 || length > kMaxFileBytes)
            r = FMOD_ERR_FILE_EOF;
        else if ((r = seek(handle, static_cast<unsigned int>(offset), userData)) != FMOD_OK)
            r = FMOD_ERR_FILE_COULDNOTSEEK;
        else
        {
            // The size is the callbacks' word (a download's estimate, say):
            // the room grows with the bytes that really come.
            uint64_t got = 0;
            while (got < length)
            {
                unsigned int n = 0;
                // At most 64 KiB is asked for at a time: a 150000-byte region is read as 65536,
                // 65536 and 18928 bytes if each request is met in full. Short reads are fine, the
                // loop simply asks again from where it got to.
                const unsigned int ask = static_cast<unsigned int>(std::min<uint64_t>(length - got, 1u << 16));
                out->resize(static_cast<size_t>(got + ask));
                const FMOD_RESULT rr = read(handle, out->data() + got, ask, &n, userData);
                // The reported count is clipped to what was asked, so a callback that claims more
                // cannot push the position past the buffer.
                got += std::min(n, ask);
                // End of file together with some bytes is not yet a failure: the bytes are kept
                // and the loop goes on until the region is complete or a read brings nothing.
                if (n == 0 || (rr != FMOD_OK && rr != FMOD_ERR_FILE_EOF))
                    break;
            }
            // Cuts off the unfilled tail of the last request, so the buffer holds just the bytes
            // that came. A region that ended early is still reported as an error.
            out->resize(static_cast<size_t>(got));
            if (got < length)
                r = FMOD_ERR_FILE_EOF;
        }
        close(handle, userData);
        return r;
    }

    // A non-blocking open under way: the sound's fields are the loader's.
    bool Opening(const SoundImpl* sound) { return sound->openState.load(std::memory_order_acquire) == FMOD_OPENSTATE_LOADING; }

    // The caller owns the returned sound and must give it back through DeleteSound, which undoes
    // the liveSounds count taken here. That count keeps a released system alive until its last
    // sound is gone, so a plain delete would leave the system behind for good.
    SoundImpl* NewSound(SystemImpl* s, FMOD_MODE mode)
    {
        SoundImpl* sound = new SoundImpl();
        sound->system = s;
        sound->mode = mode;
        sound->generation = s->generation.load();
        MixGuard lock(s->mixLock);
        s->liveSounds++;
        return sound;
    }

    // Sub-sounds go first, since their encoded views point into the parent's bytes. The system
    // pointer is read before the sound is deleted, and the guard's scope closes before the delete,
    // so the mixer is not held up while sample memory is freed.
    void DeleteSound(SoundImpl* sound)
    {
        for (SoundImpl* sub : sound->subSounds)
            DeleteSound(sub);
        SystemImpl* s = sound->system;
        {
            MixGuard lock(s->mixLock);
            s->liveSounds--;
        }
        delete sound;
    }

    // Fills the sound from its decoder: all of it for a sample, the format
    // only for a stream or compressed sample.
    // limit: the most this sound may decode to (a sample; a stream decodes
    // as it plays).
    FMOD_RESULT TakeDecoder(SoundImpl* sound, std::unique_ptr<Decoder> decoder, uint64_t limit = kMaxDecodedBytes)
    {
        // These facts are all that remains of the decoder for a stream, which is dropped on
        // return. The type matters most: NewDecoder uses it to open a fresh decoder for each
        // voice.
        sound->type = decoder->type;
        sound->format = decoder->format;
        sound->channels = decoder->channels;
        sound->rate = decoder->rate;
        sound->frames = decoder->frames;
        sound->musicChannels = decoder->musicChannels;
        sound->defaultFrequency = static_cast<float>(decoder->rate);
        if (sound->decodesPerVoice)
        {
            // No length normally means nothing to play. The exception is a caller's stream with a
            // read callback, where zero frames stands for a feed without an end.
            if (sound->frames == 0 && sound->pcmRead == nullptr)
                return FMOD_ERR_FORMAT;
            return FMOD_OK;
        }
        const size_t frameBytes = static_cast<size_t>(decoder->FrameBytes());
        // A sound known to decode past the limit (a long song as a sample)
        // is refused before minutes of it are rendered for nothing.
        if (decoder->framesKnown && frameBytes != 0 && decoder->frames > limit / frameBytes)
            return FMOD_ERR_FORMAT;
        uint64_t total = 0;
        // The length a header claims is room made once, so decoding does not
        // regrow the samples; a claim is outside data, so the room is also
        // held to what the encoded bytes can plausibly expand to (the data
        // decides the final length either way).
        if (decoder->frames != 0 && frameBytes != 0)
        {
            // A 50000-byte file that claims 10000000 decoded bytes gets room for 50000 * 32 =
            // 1600000, and the vector grows from there if the data is real. A caller's PCM sound
            // has no encoded bytes, so nothing is reserved and it grows as it decodes.
            const uint64_t claimed = decoder->frames > limit / frameBytes ? limit : decoder->frames * frameBytes;
            sound->pcm.reserve(static_cast<size_t>(std::min(claimed, static_cast<uint64_t>(sound->encodedView.size) * kMaxReservedExpansion)));
        }
        KitVector<uint8_t> chunk(kDecodeChunkFrames * frameBytes);
        while (true)
        {
            uint32_t got = 0;
            const FMOD_RESULT r = decoder->Read(chunk.data(), kDecodeChunkFrames, &got);
            // An error before the first frame fails the creation with the decoder's own code; the
            // same error after some frames ends the sound there.
            if (r != FMOD_OK && total == 0)
                return r;
            if (r != FMOD_OK)
                break; // damaged later on: the sound is what decoded before

            if (got == 0)
                break;
            // Checked before the append, since a decoder may deliver more than it announced or not
            // know its length. Going over the limit fails the sound instead of cutting it short.
            if ((total + got) * frameBytes > limit)
                return FMOD_ERR_FORMAT;
            sound->pcm.insert(sound->pcm.end(), chunk.data(), chunk.data() + got * frameBytes);
            total += got;
            // Stops at the announced length without asking for another read. The last chunk is not
            // trimmed, so the total may pass that length if the decoder delivers more.
            if (decoder->frames != 0 && total >= decoder->frames)
                break;
        }
        if (total == 0)
            return FMOD_ERR_FORMAT;
        // The counted frames replace the header's claim, so length and loop end match the samples
        // really held.
        sound->frames = total;
        // Done once over the whole sample here. Sound::unlock repeats it for the bytes a caller
        // may have changed, so both ways into pcm are covered.
        if (sound->format == FMOD_SOUND_FORMAT_PCMFLOAT)
            MakeFloatSamplesFinite(sound->pcm.data(), sound->pcm.size());
        return FMOD_OK;
    }

    // bankBudget: for a sub-sound, what is left of its bank's decode budget
    // (taken from as it decodes); null for a sound of its own.
    FMOD_RESULT BuildFromBytes(SoundImpl* sound, const FMOD_CREATESOUNDEXINFO* exinfo, int depth, uint64_t* bankBudget = nullptr)
    {
        const ByteSpan bytes = sound->encodedView;
        // FMOD_OPENRAW skips the sniffing altogether, so bytes that happen to look like a known
        // format are still played as raw samples.
        FMOD_SOUND_TYPE type = (sound->mode & FMOD_OPENRAW) != 0 ? FMOD_SOUND_TYPE_RAW : SniffSoundType(bytes);
        if (type == FMOD_SOUND_TYPE_RAW)
        {
            // Raw data needs the caller's description. Sub-sounds are built with a null exinfo, so
            // a bank entry that comes out as raw is refused here.
            if (exinfo == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            sound->rawFormat = exinfo->format;
            sound->channels = exinfo->numchannels;
            sound->rate = exinfo->defaultfrequency;
        }
        if (type == FMOD_SOUND_TYPE_FSB)
        {
            KitVector<ByteSpan> entries;
            // A bank inside a bank is refused, so the tree is never deeper than one level.
            // Sound::release and getMemoryInfo rely on that: they look at the direct sub-sounds
            // and no further.
            if (depth > 0 || !ReadBankTable(bytes, &entries))
                return FMOD_ERR_FORMAT;
            sound->type = FMOD_SOUND_TYPE_FSB;
            uint64_t budget = std::min(kMaxBankDecodedBytes,
                std::max(kMinBankDecodedBytes, static_cast<uint64_t>(bytes.size) * kBankDecodeExpansion));
            for (const ByteSpan& e : entries)
            {
                // The new sub-sound is put in the parent's list before it is built. If its build
                // fails, it is then already owned, and deleting the parent frees it along with the
                // earlier ones.
                SoundImpl* sub = NewSound(sound->system, sound->mode);
                sub->parent = sound;
                sub->decodesPerVoice = sound->decodesPerVoice;
                // The entry is a view into the bank's bytes, not a copy, so for streams the
                // parent's bytes must stay as long as the sub-sounds do. This is why a sub-sound
                // cannot be released by itself.
                sub->encodedView = e;
                sound->subSounds.push_back(sub);
                // All entries draw on the same budget, in table order. One entry that fails makes
                // the whole bank fail.
                const FMOD_RESULT r = BuildFromBytes(sub, nullptr, depth + 1, &budget);
                if (r != FMOD_OK)
                    return r;
            }
            return FMOD_OK;
        }
        std::unique_ptr<Decoder> decoder;
        const FMOD_RESULT r = OpenDecoderFor(sound, type, &decoder);
        if (r != FMOD_OK)
            return r;
        if (bankBudget == nullptr)
            return TakeDecoder(sound, std::move(decoder));
        // The tighter of the two limits holds: with 200 MiB left an entry may decode to 128 MiB,
        // with 50 MiB left just to 50 MiB.
        const FMOD_RESULT taken = TakeDecoder(sound, std::move(decoder), std::min(kMaxDecodedBytes, *bankBudget));
        // Charges what was really decoded, not what was claimed. A stream or compressed sample has
        // no pcm at this point and costs nothing.
        if (taken == FMOD_OK)
            *bankBudget -= std::min<uint64_t>(*bankBudget, sound->pcm.size());
        return taken;
    }

    FMOD_RESULT Build(SystemImpl* s, SoundImpl* sound, const char* nameOrData, const FMOD_CREATESOUNDEXINFO* exinfo)
    {
        const FMOD_MODE mode = sound->mode;
        // Set first, because TakeDecoder uses it to choose between decoding now and keeping just
        // the format. Sound::setMode does not change it later.
        sound->decodesPerVoice = (mode & (FMOD_CREATESTREAM | FMOD_CREATECOMPRESSEDSAMPLE)) != 0;
        if ((mode & FMOD_OPENUSER) != 0)
        {
            // The name is the caller's opaque handle (a download, say): never read.
            if (exinfo == nullptr || exinfo->numchannels < 1 || exinfo->numchannels > 16 || exinfo->defaultfrequency <= 0 ||
                BytesPerSample(exinfo->format) == 0)
                return FMOD_ERR_INVALID_PARAM;
            // Stored before the decoder runs: UserDecoder calls the callback through the sound,
            // and TakeDecoder looks at pcmRead to decide whether a missing length is acceptable.
            sound->pcmRead = exinfo->pcmreadcallback;
            sound->pcmSetPos = exinfo->pcmsetposcallback;
            sound->decodeBufferFrames = exinfo->decodebuffersize != 0 ? exinfo->decodebuffersize : kDefaultUserDecodeFrames;
            // Cannot be zero, as the checks above demand a known format and at least one channel;
            // the division below depends on it. A length of 176400 bytes in 16-bit stereo gives
            // 176400 / 4 = 44100 frames, and a part of a frame at the end is dropped.
            const unsigned int frameBytes = static_cast<unsigned int>(BytesPerSample(exinfo->format) * exinfo->numchannels);
            std::unique_ptr<UserDecoder> d(
                new UserDecoder(sound, exinfo->format, exinfo->numchannels, exinfo->defaultfrequency, exinfo->length / frameBytes));
            // An open-ended sample has no end to stop at: Read would go on delivering frames until
            // the decode limit was passed. A length shorter than one frame also rounds down to
            // zero and is refused here.
            if (!sound->decodesPerVoice && d->frames == 0)
                return FMOD_ERR_INVALID_PARAM;
            // A stream decodes as it plays: its length (unbounded for a
            // live feed) is no buffer size.
            if (!sound->decodesPerVoice && static_cast<uint64_t>(exinfo->length) > kMaxDecodedBytes)
                return FMOD_ERR_MEMORY;
            return TakeDecoder(sound, std::move(d));
        }
        if ((mode & (FMOD_OPENMEMORY | FMOD_OPENMEMORY_POINT)) != 0)
        {
            // A bare pointer says nothing about its size, so exinfo must give the length.
            if (nameOrData == nullptr || exinfo == nullptr || exinfo->length == 0)
                return FMOD_ERR_INVALID_PARAM;
            const uint8_t* data = reinterpret_cast<const uint8_t*>(nameOrData);
            // With both memory flags set, this one wins and nothing is copied. The block has to
            // outlive a sound that decodes per voice, as each new voice reads it again; a sample
            // lets go of it once it is decoded.
            if ((mode & FMOD_OPENMEMORY_POINT) != 0)
                sound->encodedView = {data, exinfo->length}; // the caller keeps the block alive
            else
            {
                // The copy is complete before the view is taken. The view points into this vector,
                // so resizing or reassigning it afterwards would leave the view, and those of any
                // sub-sounds, dangling.
                sound->encoded.assign(data, data + exinfo->length);
                sound->encodedView = {sound->encoded.data(), sound->encoded.size()};
            }
        }
        else
        {
            if (nameOrData == nullptr)
                return FMOD_ERR_INVALID_PARAM;
            // A WAV, raw or MPEG stream read through the caller's own callbacks
            // (a download, say) plays its bytes as they arrive; everything else
            // is read whole first. (A named file of the system's callbacks is
            // all there: a short read of it is its end.)
            FileCallbacks callbacks;
            // If the caller's callback set is incomplete this branch is skipped, and ReadNamedFile
            // makes the same check again and returns the error.
            if ((mode & FMOD_CREATESTREAM) != 0 && HasUserFileCallbacks(exinfo) && PickFileCallbacks(s, exinfo, &callbacks) == FMOD_OK)
            {
                // FMOD_ERR_UNSUPPORTED means the data cannot be played as it arrives and leads on
                // to the whole read below; any other result, good or bad, is final.
                const FMOD_RESULT r = OpenArrivingStream(sound, callbacks.open, callbacks.close, callbacks.read, callbacks.seek, nameOrData, exinfo);
                if (r != FMOD_ERR_UNSUPPORTED)
                    return r;
            }
            const FMOD_RESULT r = ReadNamedFile(s, nameOrData, exinfo, &sound->encoded);
            if (r != FMOD_OK)
                return r;
            sound->encodedView = {sound->encoded.data(), sound->encoded.size()};
        }
        FMOD_RESULT r = BuildFromBytes(sound, exinfo, 0);
        if (r == FMOD_OK && !sound->decodesPerVoice)
        {
            // A sample keeps only its decoded data (a WAV or raw sample in
            // its own format, so lock gives its bytes).
            sound->encoded.clear();
            // Clearing alone keeps the capacity, which getMemoryInfo would go on counting, so the
            // memory is asked to be given back as well.
            sound->encoded.shrink_to_fit();
            // The view pointed into the storage just dropped, or at the caller's block, so it must
            // not survive. The sub-sounds' views lead into the same bytes and are reset for the
            // same reason.
            sound->encodedView = {nullptr, 0};
            for (SoundImpl* sub : sound->subSounds)
                if (!sub->decodesPerVoice)
                    sub->encodedView = {nullptr, 0};
        }
        return r;
    }

}

// Turns a caller's position into frames, rounding down: 1 ms at 44100 Hz is 44 frames, and 10
// bytes of 16-bit stereo are 2 frames. The lower bound of 1 on the frame size keeps a sound
// without a format from causing a division by zero.
FMOD_RESULT AudioKit::FrameOf(const SoundImpl* sound, unsigned int value, FMOD_TIMEUNIT unit, uint64_t* frame)
{
    switch (unit)
    {
        case FMOD_TIMEUNIT_PCM: *frame = value; return FMOD_OK;
        case FMOD_TIMEUNIT_MS: *frame = static_cast<uint64_t>(value) * static_cast<uint64_t>(sound->rate) / 1000u; return FMOD_OK;
        case FMOD_TIMEUNIT_PCMBYTES:
            *frame = value / static_cast<unsigned int>(std::max(1, BytesPerSample(sound->format) * sound->channels));
            return FMOD_OK;
        default: return FMOD_ERR_INVALID_PARAM;
    }
}

// The way back from frames to a caller's unit, also rounding down, so a round trip may lose a
// little: 1 ms becomes 44 frames at 44100 Hz, and 44 frames read back as 0 ms. Results too large
// for the 32-bit output are held at its highest value.
FMOD_RESULT AudioKit::ValueOf(const SoundImpl* sound, uint64_t frame, FMOD_TIMEUNIT unit, unsigned int* value)
{
    uint64_t v;
    switch (unit)
    {
        case FMOD_TIMEUNIT_PCM: v = frame; break;
        case FMOD_TIMEUNIT_MS: v = sound->rate > 0 ? frame * 1000u / static_cast<uint64_t>(sound->rate) : 0; break;
        case FMOD_TIMEUNIT_PCMBYTES: v = frame * static_cast<uint64_t>(BytesPerSample(sound->format) * sound->channels); break;
        default: return FMOD_ERR_INVALID_PARAM;
    }
    *value = static_cast<unsigned int>(std::min<uint64_t>(v, 0xFFFFFFFFu));
    return FMOD_OK;
}

FMOD_RESULT AudioKit::MakeSound(SystemImpl* s, SoundImpl* made, const char* nameOrData, const FMOD_CREATESOUNDEXINFO* exinfo)
{
    FMOD_SYSTEM* system = reinterpret_cast<FMOD_SYSTEM*>(static_cast<FMOD::System*>(s));
    void* userData = exinfo != nullptr ? exinfo->userdata : nullptr;
    if (s->callback != nullptr)
        s->callback(system, FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED, userData, s);
    FMOD_RESULT r = Build(s, made, nameOrData, exinfo);
    // A bank's parent has no format of its own and passes as long as it has sub-sounds. Any other
    // sound without channels could not be played and is refused.
    if (r == FMOD_OK && made->parent == nullptr && made->subSounds.empty() && made->channels <= 0)
        r = FMOD_ERR_FORMAT;
    if (s->callback != nullptr)
        s->callback(system, FMOD_SYSTEM_CALLBACKTYPE_THREADCREATED, userData, nullptr);
    if (r != FMOD_OK)
        return r;
    made->loopStart = 0;
    // The loop end is the last frame played, not the one after it: 1000 frames loop from 0 to 999.
    // A sound of unknown length gets 0.
    made->loopEnd = made->frames > 0 ? static_cast<uint32_t>(std::min<uint64_t>(made->frames - 1, 0xFFFFFFFFu)) : 0;
    return FMOD_OK;
}

// Gives a voice its own decoder, so voices of one stream keep separate positions. The arriving
// case is tested first, then the caller's PCM callbacks, and the rest are reopened by type from
// the encoded bytes. That last route needs a sound that decodes per voice, because samples drop
// their encoded bytes after creation.
std::unique_ptr<Decoder> SoundImpl::NewDecoder(FMOD_RESULT* result)
{
    std::unique_ptr<Decoder> decoder;
    if (arriving != nullptr)
    {
        *result = FMOD_OK;
        return NewArrivingDecoder(this);
    }
    if (pcmRead != nullptr || (mode & FMOD_OPENUSER) != 0)
    {
        decoder.reset(new UserDecoder(this, format, channels, rate, frames));
        *result = FMOD_OK;
        return decoder;
    }
    *result = OpenDecoderFor(this, type, &decoder);
    return decoder;
}

namespace FMOD
{
    FMOD_RESULT System::createSound(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
    {
        SystemImpl* s = Impl(this);
        // For memory, PCM callbacks or the caller's file callbacks, the name may be raw bytes or a
        // handle, and reading it as a string for the record could run through foreign memory. In
        // those cases a fixed word is recorded in its place.
        const bool isPath =
            (mode & (FMOD_OPENUSER | FMOD_OPENMEMORY | FMOD_OPENMEMORY_POINT)) == 0 && nameOrData != nullptr && !HasUserFileCallbacks(exinfo);
        KIT_RECORD(s, "System::createSound", QuotedName{isPath ? nameOrData : nameOrData != nullptr ? "<data>" : "<null>"},
                   mode, exinfo, sound);
        if (sound == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        if ((mode & FMOD_HARDWARE) != 0)
            return FMOD_ERR_UNSUPPORTED;
        // One creation or close at a time: a sound made while another thread
        // re-initialises waits, then belongs to the new generation or fails.
        std::lock_guard<std::mutex> create(s->createLock);
        // Tested after the create lock is taken, so the answer still holds while the sound is
        // being made.
        if (!s->initialised)
            return FMOD_ERR_UNINITIALIZED;
        SoundImpl* made = NewSound(s, mode);
        // Set before the build, because a PCM callback can run during it and may ask the sound for
        // its user data.
        made->userData = exinfo != nullptr ? exinfo->userdata : nullptr;
        // A non-blocking open is the loader thread's; the recording fake
        // runs no thread and finishes it here.
        if ((mode & FMOD_NONBLOCKING) != 0 && !s->Recording())
        {
            // The caller gets its handle at once, before the outcome is known. It has to poll
            // getOpenState, and most other calls on the sound answer FMOD_ERR_NOTREADY while the
            // open is under way.
            OpenInBackground(s, made, nameOrData, exinfo);
            *sound = made;
            return FMOD_OK;
        }
        const FMOD_RESULT r = MakeSound(s, made, nameOrData, exinfo);
        if (r != FMOD_OK)
        {
            // The caller never saw this sound, so it is taken down here, including any sub-sounds
            // built before the failure.
            DeleteSound(made);
            return r;
        }
        *sound = made;
        // Runs after the handle has been written, so the callback and the caller's own variable
        // agree. A failed open has already returned its error and does not come here.
        if ((mode & FMOD_NONBLOCKING) != 0 && exinfo != nullptr && exinfo->nonblockcallback != nullptr)
            exinfo->nonblockcallback(reinterpret_cast<FMOD_SOUND*>(static_cast<FMOD::Sound*>(made)), FMOD_OK);
        return FMOD_OK;
    }

    // The added flag is the whole difference from createSound, and it makes the sound decode per
    // voice.
    FMOD_RESULT System::createStream(const char* nameOrData, FMOD_MODE mode, FMOD_CREATESOUNDEXINFO* exinfo, Sound** sound)
    {
        return createSound(nameOrData, mode | FMOD_CREATESTREAM, exinfo, sound);
    }

    FMOD_RESULT Sound::release()
    {
        SoundImpl* sound = Impl(this);
        SystemImpl* s = sound->system;
        KIT_RECORD(s, "Sound::release");
        if (sound->parent != nullptr)
            return FMOD_ERR_INVALID_HANDLE; // released with its parent
        // The loader may still be writing the sound's fields, so it has to be stopped before the
        // sub-sound list is read below.
        if (Opening(sound))
            CancelBackgroundOpen(s, sound);
        bool last;
        {
            MixGuard lock(s->mixLock);
            // Voices may be playing the sound itself or one of its sub-sounds, and both kinds are
            // about to be deleted. Each such voice is ended and loses its sound and decoder under
            // the mixer lock, so the mixer cannot meet a half-detached voice.
            for (auto& c : s->channels)
            {
                bool uses = c->sound == sound;
                for (SoundImpl* sub : sound->subSounds)
                    uses = uses || c->sound == sub;
                if (uses)
                {
                    EndVoice(s, c.get());
                    c->sound = nullptr;
                    c->decoder.reset();
                }
            }
        }
        DeleteSound(sound);
        {
            MixGuard lock(s->mixLock);
            // A system that was released while sounds still existed is deleted by whichever
            // release brings the count to zero. The test is made under the lock, but the delete
            // waits until the guard is gone, since the lock is a member of the system being
            // deleted.
            last = s->released && s->units.empty() && s->liveSounds == 0;
        }
        if (last)
            delete s;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getOpenState(FMOD_OPENSTATE* openState, unsigned int* percentBuffered, bool* starving, bool* diskBusy)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getOpenState", openState, percentBuffered, starving, diskBusy);
        // Read once, so that all the outputs describe the same moment even if the loader finishes
        // in between. This call does not refuse a sound that is still loading, as it is the way to
        // find out.
        const FMOD_OPENSTATE state = sound->openState.load(std::memory_order_acquire);
        if (openState != nullptr)
            *openState = state;
        if (percentBuffered != nullptr)
            *percentBuffered = state == FMOD_OPENSTATE_LOADING ? 0 : 100;
        if (starving != nullptr)
            *starving = false;
        if (diskBusy != nullptr)
            *diskBusy = state == FMOD_OPENSTATE_LOADING;
        // The arriving field is looked at after READY has been seen, when the loader has finished
        // with the sound. For such a stream, the fixed buffering answers above are then replaced
        // by its real state.
        if (state == FMOD_OPENSTATE_READY && sound->arriving != nullptr)
            ArrivingState(sound, percentBuffered, starving);
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getNumSubSounds(int* numSubSounds)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getNumSubSounds", numSubSounds);
        // The loader may be adding sub-sounds at this moment, so the list must not be touched
        // until the open has ended. The same check guards the loader's fields in the methods
        // below.
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (numSubSounds == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *numSubSounds = static_cast<int>(sound->subSounds.size());
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getSubSound(int index, Sound** subSound)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getSubSound", index, subSound);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (subSound == nullptr || index < 0 || index >= static_cast<int>(sound->subSounds.size()))
            return FMOD_ERR_INVALID_PARAM;
        *subSound = sound->subSounds[static_cast<size_t>(index)];
        return FMOD_OK;
    }

    FMOD_RESULT Sound::setUserData(void* userData)
    {
        Impl(this)->userData = userData;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getUserData(void** userData)
    {
        if (userData == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *userData = Impl(this)->userData;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::setLoopPoints(unsigned int loopStart, FMOD_TIMEUNIT startType, unsigned int loopEnd, FMOD_TIMEUNIT endType)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::setLoopPoints", loopStart, startType, loopEnd, endType);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        uint64_t start = 0, end = 0;
        if (FrameOf(sound, loopStart, startType, &start) != FMOD_OK || FrameOf(sound, loopEnd, endType, &end) != FMOD_OK)
            return FMOD_ERR_INVALID_PARAM;
        // The end is inclusive, so for 1000 frames 999 is the highest allowed, and start must lie
        // strictly before it. Very short loops given in milliseconds can fail here, when both
        // points round to the same frame. Without a known length the end has no upper check.
        if (start >= end || (sound->frames > 0 && end >= sound->frames))
            return FMOD_ERR_INVALID_PARAM;
        // Both points change under one lock, so the mixer never pairs a new start with an old end.
        MixGuard lock(sound->system->mixLock);
        sound->loopStart = static_cast<uint32_t>(start);
        sound->loopEnd = static_cast<uint32_t>(end);
        return FMOD_OK;
    }

    // Either output may be null and is then skipped. The start is written first, so it may have
    // changed even if the end's unit is refused.
    FMOD_RESULT Sound::getLoopPoints(unsigned int* loopStart, FMOD_TIMEUNIT startType, unsigned int* loopEnd, FMOD_TIMEUNIT endType)
    {
        SoundImpl* sound = Impl(this);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (loopStart != nullptr && ValueOf(sound, sound->loopStart, startType, loopStart) != FMOD_OK)
            return FMOD_ERR_INVALID_PARAM;
        if (loopEnd != nullptr && ValueOf(sound, sound->loopEnd, endType, loopEnd) != FMOD_OK)
            return FMOD_ERR_INVALID_PARAM;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::setMode(FMOD_MODE mode)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::setMode", mode);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        // Just these two groups can change after creation, and each is replaced as a whole if the
        // caller names a flag from it. Passing FMOD_LOOP_NORMAL to a 3D sound with looping off
        // turns the loop on and leaves it 3D. Other flags, such as FMOD_CREATESTREAM, are ignored,
        // because the sound was already built around them.
        const FMOD_MODE loops = FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI;
        const FMOD_MODE dims = FMOD_2D | FMOD_3D;
        MixGuard lock(sound->system->mixLock);
        if ((mode & loops) != 0)
            sound->mode = (sound->mode & ~loops) | (mode & loops);
        if ((mode & dims) != 0)
            sound->mode = (sound->mode & ~dims) | (mode & dims);
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getMode(FMOD_MODE* mode)
    {
        if (mode == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *mode = Impl(this)->mode;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getFormat(FMOD_SOUND_TYPE* type, FMOD_SOUND_FORMAT* format, int* channels, int* bits)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getFormat", type, format, channels, bits);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (type) *type = sound->type;
        if (format) *format = sound->format;
        if (channels) *channels = sound->channels;
        if (bits) *bits = BytesPerSample(sound->format) * 8;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getLength(unsigned int* length, FMOD_TIMEUNIT lengthType)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getLength", length, lengthType);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (length == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // For example, 66150 frames at 44100 Hz are 1500 ms. A caller's stream without a set
        // length reports 0.
        return ValueOf(sound, sound->frames, lengthType, length);
    }

    FMOD_RESULT Sound::getDefaults(float* frequency, float* volume, float* pan, int* priority)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getDefaults", frequency, volume, pan, priority);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (frequency) *frequency = sound->defaultFrequency;
        if (volume) *volume = sound->defaultVolume;
        if (pan) *pan = sound->defaultPan;
        if (priority) *priority = sound->defaultPriority;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::setDefaults(float frequency, float volume, float pan, int priority)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::setDefaults", frequency, volume, pan, priority);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        // Must come before the range tests: comparisons with NaN are false, so a NaN frequency
        // would pass the check below.
        if (!std::isfinite(frequency) || !std::isfinite(volume) || !std::isfinite(pan))
            return FMOD_ERR_INVALID_FLOAT;
        if (frequency <= 0.0f || priority < 0 || priority > 256)
            return FMOD_ERR_INVALID_PARAM;
        sound->defaultFrequency = frequency;
        // Volume and pan are pulled into range, unlike frequency and priority, which are refused:
        // a volume of 1.5 is stored as 1 and a pan of -2 as -1.
        sound->defaultVolume = std::max(0.0f, std::min(1.0f, volume));
        sound->defaultPan = std::max(-1.0f, std::min(1.0f, pan));
        sound->defaultPriority = priority;
        return FMOD_OK;
    }

    // The mixer lock is held from lock to unlock, so the mixer never reads
    // bytes the caller is writing.
    FMOD_RESULT Sound::lock(unsigned int offset, unsigned int length, void** ptr1, void** ptr2, unsigned int* len1, unsigned int* len2)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::lock", offset, length, ptr1, ptr2, len1, len2);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (ptr1 == nullptr || ptr2 == nullptr || len1 == nullptr || len2 == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        // There must be decoded samples to point into, which streams and compressed samples do not
        // have.
        if (sound->decodesPerVoice || sound->pcm.empty())
            return FMOD_ERR_UNSUPPORTED;
        const uint64_t size = sound->pcm.size();
        if (offset >= size || length == 0 || length > size)
            return FMOD_ERR_INVALID_PARAM;
        // Every refusal comes before this point, so a call that failed holds no lock and must not
        // be followed by unlock.
        sound->system->mixLock.lock();
        // The range is treated as a ring. For 1000 bytes, offset 800 and length 300 give 200 bytes
        // from 800 and then 100 from the start; if everything fits before the end, the second part
        // is null with length 0.
        const uint64_t first = std::min<uint64_t>(length, size - offset);
        *ptr1 = sound->pcm.data() + offset;
        *len1 = static_cast<unsigned int>(first);
        *ptr2 = first < length ? sound->pcm.data() : nullptr;
        *len2 = static_cast<unsigned int>(length - first);
        return FMOD_OK;
    }

    FMOD_RESULT Sound::unlock(void* ptr1, void* ptr2, unsigned int len1, unsigned int len2)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::unlock", ptr1);
        uint8_t* const begin = sound->pcm.data();
        uint8_t* const end = begin + sound->pcm.size();
        // ptr1 must be the pointer lock gave out. One outside the samples is refused before the
        // mixer lock is touched.
        if (ptr1 == nullptr || sound->pcm.empty() || static_cast<uint8_t*>(ptr1) < begin || static_cast<uint8_t*>(ptr1) >= end)
            return FMOD_ERR_INVALID_PARAM;
        if (sound->format == FMOD_SOUND_FORMAT_PCMFLOAT)
        {
            // The whole samples the caller may have written to.
            const size_t size = sound->pcm.size();
            auto makeFinite = [&](size_t from, size_t length) {
                // Widens the range to whole 4-byte floats, since writing a single byte can spoil
                // its sample: from 6 with length 5 gives 4 to 12, the two floats that bytes 6 to
                // 10 lie in. The end is held to the sample size, so an overlong length cannot
                // reach past the buffer.
                const size_t lo = from & ~static_cast<size_t>(3), hi = std::min(size, (from + length + 3) & ~static_cast<size_t>(3));
                if (lo < hi)
                    MakeFloatSamplesFinite(begin + lo, hi - lo);
            };
            // Done while the mixer lock is still held, so the mixer never reads a value that has
            // not been through the check.
            makeFinite(static_cast<size_t>(static_cast<uint8_t*>(ptr1) - begin), len1);
            // A second part from lock always begins at the first byte, so any other pointer is
            // ignored.
            if (ptr2 == begin)
                makeFinite(0, len2);
        }
        sound->system->mixLock.unlock();
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getMusicNumChannels(int* numChannels)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getMusicNumChannels", numChannels);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        if (numChannels == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        const FMOD_SOUND_TYPE t = sound->type;
        // The channel count has a meaning just for tracker songs, so other types get an error and
        // not a zero that looks like an answer.
        if (t != FMOD_SOUND_TYPE_IT && t != FMOD_SOUND_TYPE_XM && t != FMOD_SOUND_TYPE_S3M && t != FMOD_SOUND_TYPE_MOD)
            return FMOD_ERR_FORMAT;
        *numChannels = sound->musicChannels;
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getMemoryInfo(unsigned int, unsigned int, unsigned int* memoryUsed, FMOD_MEMORY_USAGE_DETAILS* details)
    {
        SoundImpl* sound = Impl(this);
        KIT_RECORD(sound->system, "Sound::getMemoryInfo", memoryUsed, details);
        if (Opening(sound))
            return FMOD_ERR_NOTREADY;
        // Capacity is counted, not size, because it is what the vectors really hold. A block used
        // through FMOD_OPENMEMORY_POINT belongs to the caller and is left out, and so are the
        // decoders of playing voices.
        uint64_t bytes = sizeof(SoundImpl) + sound->pcm.capacity() + sound->encoded.capacity();
        for (SoundImpl* sub : sound->subSounds)
            bytes += sizeof(SoundImpl) + sub->pcm.capacity() + sub->encoded.capacity();
        const unsigned int used = static_cast<unsigned int>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
        if (memoryUsed != nullptr)
            *memoryUsed = used;
        if (details != nullptr)
        {
            // Everything but the sound entry is reported as zero; the total is not split any
            // further.
            memset(details, 0, sizeof(*details));
            details->sound = used;
        }
        return FMOD_OK;
    }

    FMOD_RESULT Sound::getSystemObject(System** system)
    {
        if (system == nullptr)
            return FMOD_ERR_INVALID_PARAM;
        *system = Impl(this)->system;
        return FMOD_OK;
    }
}
