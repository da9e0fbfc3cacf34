// The audio settings and the records plug-ins hand the audio code.
//
// The first byte picks what the rest is: bits 2-3 the kind (0 a stored audio
// manager, 1 a stored audio listener, 2 a native effect definition record);
// for stored objects bit 0 picks the safe reader (against the class's own
// type tree) over the streamed one and bit 1 the byte order.
// - A manager is then started as loading starts it, on the audio kit's
//   recording fake: whatever the stored settings, the consistency pass
//   leaves them in range and the kit starts or stays off.
// - A definition is built from the bytes (names filling their fields,
//   flags, a parameter count and ranges, description texts), made into a
//   kit DSP on the real kit (pull output), its parameters set and read and
//   a block processed, then released: the names the kit gets end within
//   their fields and nothing reads or writes outside what it owns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "External/FMOD/AudioKitLayer.h"
#include "Runtime/Audio/AudioEffectInternal.h"
#include "Runtime/Audio/AudioListener.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "fuzz/FuzzObjectReading.h"
#include "fuzz/FuzzSupport.h"

namespace
{
    struct Reader
    {
        const uint8_t* data;
        size_t size;
        size_t at = 0;
        uint8_t Byte() { return at < size ? data[at++] : 0; }
        void Bytes(void* to, size_t count)
        {
            uint8_t* out = static_cast<uint8_t*>(to);
            for (size_t i = 0; i < count; i++)
                out[i] = Byte();
        }
        float Float()
        {
            float value;
            Bytes(&value, sizeof(value));
            return value;
        }
        bool Empty() const { return at >= size; }
    };

    // The plug-in's side of a definition: well-behaved callbacks that touch
    // only what the host gives them.
    int Process(KorviAudioEffectState*, float* in, float* out, unsigned int length, int inChannels, int outChannels)
    {
        for (unsigned int frame = 0; frame < length; frame++)
            for (int c = 0; c < outChannels; c++)
                out[frame * outChannels + c] = c < inChannels ? in[frame * inChannels + c] * 0.5f : 0.0f;
        return 0;
    }
    int SetParameter(KorviAudioEffectState*, int, float) { return 0; }
    int GetParameter(KorviAudioEffectState*, int, float* value, char* text)
    {
        if (value != nullptr)
            *value = 0.5f;
        if (text != nullptr)
            strcpy(text, "half");
        return 0;
    }

    FMOD::System* PullSystem()
    {
        static FMOD::System* s_System = [] {
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::Pull);
            FMOD::System* system = nullptr;
            if (FMOD_System_Create(&system) != FMOD_OK || system->init(32, 0, nullptr) != FMOD_OK)
                abort();
            AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
            return system;
        }();
        return s_System;
    }

    void FuzzDefinition(Reader& in)
    {
        const uint8_t shape = in.Byte();
        KorviAudioEffectDefinition definition;
        in.Bytes(&definition, sizeof(definition));
        definition.flags &= 3;
        definition.create = nullptr;
        definition.release = nullptr;
        definition.reset = nullptr;
        definition.setPosition = nullptr;
        definition.getFloatBuffer = nullptr;
        definition.process = (shape & 1) ? &Process : nullptr;
        definition.setFloatParameter = (shape & 2) ? &SetParameter : nullptr;
        definition.getFloatParameter = (shape & 4) ? &GetParameter : nullptr;
        // A count with its array, or (bit 3) a count without one.
        const uint32_t count = in.Byte() % 9;
        definition.numParameters = count;
        std::vector<AudioEffectParameterDefinition> parameters(count);
        std::vector<std::string> descriptions(count);
        for (uint32_t i = 0; i < count; i++)
        {
            AudioEffectParameterDefinition& parameter = parameters[i];
            in.Bytes(parameter.name, sizeof(parameter.name));
            in.Bytes(parameter.unit, sizeof(parameter.unit));
            parameter.minimum = in.Float();
            parameter.maximum = in.Float();
            parameter.defaultValue = in.Float();
            parameter.displayScale = 1.0f;
            parameter.displayExponent = 1.0f;
            const uint8_t length = in.Byte() % 40;
            for (uint8_t k = 0; k < length; k++)
                descriptions[i] += static_cast<char>(in.Byte() | 1);
            parameter.description = (length & 1) ? descriptions[i].c_str() : nullptr;
        }
        definition.parameters = (shape & 8) || count == 0 ? nullptr : parameters.data();

        AudioEffectInternalDefinition internal(definition);
        const FMOD_DSP_DESCRIPTION& kit = internal.GetDescription()->kitDescription;
        if (strnlen(kit.name, sizeof(kit.name)) >= sizeof(kit.name))
            abort();
        for (int i = 0; i < kit.numparameters; i++)
            if (strnlen(kit.paramdesc[i].name, sizeof(kit.paramdesc[i].name)) >= sizeof(kit.paramdesc[i].name) ||
                strnlen(kit.paramdesc[i].label, sizeof(kit.paramdesc[i].label)) >= sizeof(kit.paramdesc[i].label))
                abort();
        if (kit.numparameters != static_cast<int>(definition.parameters != nullptr ? definition.numParameters : 0))
            abort();

        const unsigned int frames = 16;
        std::vector<float> sideChain(frames * 2, 1.0f);
        KorviAudioSpatializerData* data = nullptr;
        FMOD::DSP* dsp = internal.CreateDSP(PullSystem(), nullptr, (shape & 32) ? sideChain.data() : nullptr, &data,
                                            (shape & 32) ? sideChain.size() : 0);
        if (dsp == nullptr)
            abort();
        if ((data != nullptr) != internal.IsSpatializer())
            abort();
        for (int i = -1; i <= kit.numparameters; i++)
        {
            dsp->setParameter(i, in.Float());
            float value = 0.0f;
            char text[32];
            dsp->getParameter(i, &value, text, sizeof(text));
        }
        // Blocks of 1 to 4 channels in and out, as far as the slice allows.
        std::vector<float> input(frames * 4, 0.25f), output(frames * 4, 0.0f);
        const int inChannels = 1 + in.Byte() % 2, outChannels = 1 + in.Byte() % 4;
        AudioKitLayer::ProcessUnit(dsp, input.data(), output.data(), frames, inChannels, outChannels);
        dsp->reset();
        dsp->release();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngineOnce();
    if (size < 1)
        return 0;
    const bool safe = (data[0] & 1) != 0;
    const bool swap = (data[0] & 2) != 0;
    const int kind = (data[0] >> 2) & 3;
    if (kind == 2)
    {
        Reader in{data + 1, size - 1};
        FuzzDefinition(in);
        return 0;
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    bytes.assign(data + 1, data + size);
    if (kind == 1)
    {
        AudioListener* listener = NewFuzzObject<AudioListener>();
        FuzzReadObject(*listener, bytes, FuzzObjectTree<AudioListener>(), safe, swap);
        DestroySingleObject(listener);
        return 0;
    }
    AudioManager* manager = NewFuzzObject<AudioManager>();
    FuzzReadObject(*manager, bytes, FuzzObjectTree<AudioManager>(), safe, swap);
    manager->CheckConsistency();
    if (!(manager->m_Volume >= 0.0f && manager->m_Volume <= 1.0f) || manager->m_DefaultSpeakerMode < 1 ||
        manager->m_DefaultSpeakerMode > 7 || manager->m_VirtualVoiceCount < 1 || manager->m_VirtualVoiceCount > 4095 ||
        manager->m_RealVoiceCount < 1 || manager->m_RealVoiceCount > 255)
        abort();
    AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Recording, AudioKitLayer::OutputOverride::Pull);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    AudioKitLayer::SetNextSystem(AudioKitLayer::Backend::Real, AudioKitLayer::OutputOverride::None);
    if (manager->IsAudioDisabled() != (manager->GetFMODSystem() == nullptr))
        abort();
    (void)manager->GetConfiguration();
    manager->MainThreadCleanup();
    DestroySingleObject(manager);
    return 0;
}
