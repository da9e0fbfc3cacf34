// The SDL 1.2 output: SDL's audio callback is the mixer thread. The float
// mix is converted to signed 16-bit with saturation. SDL 1.2 has no device
// list: one driver (zero GUID) when the device opens, none otherwise.
#include "External/FMOD/KitInternal.h"
#include <algorithm>
#include <cmath>

#if defined(KORVI_KIT_HAVE_SDL)
#include <SDL.h>

namespace AudioKit
{
    namespace
    {
        int16_t ToPcm16(float v)
        {
            // NaN is the one value not equal to itself. It passes both range checks below, and
            // converting it to an integer is undefined.
            if (!(v == v))
                return 0;
            // 0.5 becomes 16384 and -1.0 exactly -32768, but 1.0 would be 32768, one too many for
            // 16 bits. Clamping comes before the cast because an out-of-range conversion is
            // undefined.
            const float scaled = v * 32768.0f;
            if (scaled >= 32767.0f)
                return 32767;
            if (scaled <= -32768.0f)
                return -32768;
            return static_cast<int16_t>(scaled);
        }

        // Opens SDL's audio subsystem when the host has not.
        bool EnsureAudioSubsystem(bool* started)
        {
            *started = false;
            // If the subsystem is already running, started stays false and the caller must not
            // shut it down.
            if (SDL_WasInit(SDL_INIT_AUDIO) != 0)
                return true;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
                return false;
            *started = true;
            return true;
        }

        class SDLOutput : public Output
        {
        public:
            FMOD_RESULT Start(SystemImpl* system) override
            {
                m_System = system;
                // Remembers whether this object started the subsystem, which is what Quit goes by
                // on the failure paths below and in Stop.
                if (!EnsureAudioSubsystem(&m_StartedSubsystem))
                    return FMOD_ERR_OUTPUT_INIT;
                SDL_AudioSpec want = {}, have = {};
                want.freq = system->rate;
                want.format = AUDIO_S16SYS;
                want.channels = static_cast<Uint8>(std::min(system->speakers, 2));
                // The field has 16 bits, hence the cap. SDL's buffer need not match the mixer's
                // block, since Fill carries the remainder over.
                want.samples = static_cast<Uint16>(std::min<unsigned int>(system->blockLength, 8192));
                want.callback = &Callback;
                want.userdata = this;
                if (system->speakers > 2 || SDL_OpenAudio(&want, &have) != 0)
                {
                    Quit();
                    return FMOD_ERR_OUTPUT_INIT;
                }
                // As have is passed, SDL may open the device with other settings than those asked
                // for. Nothing here converts rate or channels, so a mismatch is refused;
                // have.samples may differ freely.
                if (have.format != AUDIO_S16SYS || have.channels != want.channels || have.freq != want.freq)
                {
                    SDL_CloseAudio();
                    Quit();
                    return FMOD_ERR_OUTPUT_INIT;
                }
                m_Open = true;
                // SDL opens the device paused, and callbacks begin with this call, so m_System has
                // to be set before it.
                SDL_PauseAudio(0);
                return FMOD_OK;
            }
            void Stop() override
            {
                // Stop can be called repeatedly, and the destructor calls it again: the flags make
                // a second call do nothing. The device is closed before the subsystem is shut
                // down.
                if (m_Open)
                {
                    SDL_CloseAudio(); // waits for the callback to return
                    m_Open = false;
                }
                Quit();
            }
            ~SDLOutput() override { Stop(); }

        private:
            void Quit()
            {
                if (m_StartedSubsystem)
                    SDL_QuitSubSystem(SDL_INIT_AUDIO);
                m_StartedSubsystem = false;
            }
            static void Callback(void* self, Uint8* stream, int length)
            {
                // SDL gives the length in bytes: 4096 bytes are 2048 samples, or 1024 stereo
                // frames.
                static_cast<SDLOutput*>(self)->Fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / sizeof(int16_t));
            }
            // SDL may ask for any length: whole blocks are mixed and the rest kept.
            void Fill(int16_t* out, size_t samples)
            {
                const size_t blockSamples = static_cast<size_t>(m_System->blockLength) * static_cast<size_t>(m_System->speakers);
                size_t written = 0;
                while (written < samples)
                {
                    // True on the first call too, when the buffer is still empty. With blocks of
                    // 2048 samples, a request for 3000 takes one whole block and 952 samples of a
                    // second; the other 1096 wait for the next callback.
                    if (m_Read >= m_Pending.size())
                    {
                        m_Pending.resize(blockSamples);
                        m_System->RenderBlock(m_Pending.data());
                        m_Read = 0;
                    }
                    const size_t n = std::min(samples - written, m_Pending.size() - m_Read);
                    for (size_t i = 0; i < n; i++)
                        out[written + i] = ToPcm16(m_Pending[m_Read + i]);
                    written += n;
                    m_Read += n;
                }
            }
            SystemImpl* m_System = nullptr;
            bool m_Open = false;
            bool m_StartedSubsystem = false;
            KitVector<float> m_Pending;
            size_t m_Read = 0;
        };
    }

    std::unique_ptr<Output> MakeSDLOutput() { return std::unique_ptr<Output>(new SDLOutput()); }

    bool SDLDeviceAvailable()
    {
        bool started = false;
        if (!EnsureAudioSubsystem(&started))
            return false;
        // An open device is the only test SDL 1.2 offers; a device already
        // open (ours) counts.
        bool available = SDL_GetAudioStatus() != SDL_AUDIO_STOPPED;
        if (!available)
        {
            // This probe passes no obtained spec, so SDL converts where the device differs, and
            // success means just that some device opens. Start is stricter and can still fail
            // afterwards.
            SDL_AudioSpec want = {};
            want.freq = 48000;
            want.format = AUDIO_S16SYS;
            want.channels = 2;
            want.samples = 1024;
            want.callback = [](void*, Uint8* stream, int length) { memset(stream, 0, static_cast<size_t>(length)); };
            available = SDL_OpenAudio(&want, nullptr) == 0;
            if (available)
                SDL_CloseAudio();
        }
        // Undoes the start made above and leaves a subsystem the host had running alone.
        if (started)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return available;
    }
}
#else
namespace AudioKit
{
    namespace
    {
        // Stands in when SDL is not built in: Start fails like a missing device, so the caller's
        // error path is the same in both builds.
        class NoDeviceOutput : public Output
        {
        public:
            FMOD_RESULT Start(SystemImpl*) override { return FMOD_ERR_OUTPUT_INIT; }
            void Stop() override {}
        };
    }
    std::unique_ptr<Output> MakeSDLOutput() { return std::unique_ptr<Output>(new NoDeviceOutput()); }
    bool SDLDeviceAvailable() { return false; }
}
#endif
