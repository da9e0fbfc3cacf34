#pragma once
// For the clip and source tests: a temporary data folder (current while it
// lives) with a resource file that sound bytes are appended to, 16-bit PCM
// WAV bytes of a sine, and clips over ranges of that file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"
#include "Runtime/VirtualFileSystem/LocalFileSystemHandler.h"

namespace AudioClipTesting
{
    inline void Put(std::vector<uint8_t>& b, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // The sample of the test tone at frame i: amplitude × sin(2π f i / rate),
    // rounded to 16 bits as the WAV stores it.
    inline int16_t SineSample(size_t i, double frequency, int rate, double amplitude)
    {
        return static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate)));
    }

    inline std::vector<uint8_t> SineWav(size_t frames, double frequency = 440.0, int rate = 48000, int channels = 1, double amplitude = 0.8)
    {
        std::vector<uint8_t> b;
        const uint32_t dataBytes = static_cast<uint32_t>(frames * channels * 2);
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        Put(b, 36 + dataBytes, 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        Put(b, 16, 4);
        Put(b, 1, 2);
        Put(b, static_cast<uint32_t>(channels), 2);
        Put(b, static_cast<uint32_t>(rate), 4);
        Put(b, static_cast<uint32_t>(rate * channels * 2), 4);
        Put(b, static_cast<uint32_t>(channels * 2), 2);
        Put(b, 16, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        Put(b, dataBytes, 4);
        for (size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                Put(b, static_cast<uint16_t>(SineSample(i, frequency, rate, amplitude)), 2);
        return b;
    }

    // An 8-bit mono PCM WAV of the given stored (unsigned, offset by 128) bytes.
    inline std::vector<uint8_t> Pcm8Wav(const std::vector<uint8_t>& stored, int rate = 48000)
    {
        std::vector<uint8_t> b;
        const uint32_t dataBytes = static_cast<uint32_t>(stored.size());
        b.insert(b.end(), {'R', 'I', 'F', 'F'});
        Put(b, 36 + dataBytes, 4);
        b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
        Put(b, 16, 4);
        Put(b, 1, 2);
        Put(b, 1, 2);
        Put(b, static_cast<uint32_t>(rate), 4);
        Put(b, static_cast<uint32_t>(rate), 4);
        Put(b, 1, 2);
        Put(b, 8, 2);
        b.insert(b.end(), {'d', 'a', 't', 'a'});
        Put(b, dataBytes, 4);
        b.insert(b.end(), stored.begin(), stored.end());
        if (dataBytes & 1)
            b.push_back(0);
        return b;
    }

    class ResourceFolder
    {
    public:
        explicit ResourceFolder(const char* fileName = "sharedassets0.resource") : m_FileName(fileName)
        {
            char pattern[] = "/tmp/korvi-audio-XXXXXX";
            m_Root = mkdtemp(pattern) != nullptr ? pattern : "";
            m_Previous = LocalFileSystemHandler::SetCurrentDirectory(m_Root);
            std::FILE* file = std::fopen(AppendPathName(m_Root, m_FileName).c_str(), "wb");
            if (file != nullptr)
                std::fclose(file);
        }
        ~ResourceFolder()
        {
            LocalFileSystemHandler::SetCurrentDirectory(m_Previous);
            if (!m_Root.empty())
                FileSystemEntry(m_Root).Delete(true);
        }
        ResourceFolder(const ResourceFolder&) = delete;
        ResourceFolder& operator=(const ResourceFolder&) = delete;

        // Appends the bytes; returns their offset in the file.
        uint64_t Append(const std::vector<uint8_t>& bytes)
        {
            std::FILE* file = std::fopen(AppendPathName(m_Root, m_FileName).c_str(), "ab");
            if (file == nullptr)
                return 0;
            std::fseek(file, 0, SEEK_END);
            const uint64_t offset = static_cast<uint64_t>(std::ftell(file));
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
            return offset;
        }
        const core::string& FileName() const { return m_FileName; }

    private:
        core::string m_FileName;
        core::string m_Root;
        core::string m_Previous;
    };

    // A clip (not yet awake) describing the bytes at offset/size of the file.
    inline AudioClip* NewClip(const core::string& file, uint64_t offset, uint64_t size, int channels = 1, int rate = 48000,
                              float seconds = 0.5f, int loadType = 0)
    {
        AudioClip* clip = static_cast<AudioClip*>(Object::Produce(AudioClip::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        clip->m_Channels = channels;
        clip->m_Frequency = rate;
        clip->m_BitsPerSample = 16;
        clip->m_Length = seconds;
        clip->m_LoadType = loadType;
        clip->m_Resource.m_Source = file.c_str();
        clip->m_Resource.m_Offset = offset;
        clip->m_Resource.m_Size = size;
        return clip;
    }
}
