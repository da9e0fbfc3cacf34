/*
 * Writes and reads length-prefixed texts in a bit stream. Both EncodeString overloads end in one
 * helper that cuts and writes, and DecodeString checks the count with the same limit rule, so a
 * reader with a smaller limit refuses texts that exceed it.
 */
#include "External/RakNet/StringCompressor.h"
#include <cstdint>
#include <cstring>

namespace RakNet
{
    namespace
    {
        // Limits of 1, 0 or below give 0; casting a negative one directly would yield a huge size.
        size_t LimitBytes(int maxCharsToWrite) { return maxCharsToWrite > 1 ? static_cast<size_t>(maxCharsToWrite - 1) : 0; }

        void Encode(const char* bytes, size_t length, int maxCharsToWrite, BitStream* output)
        {
            const size_t limit = LimitBytes(maxCharsToWrite);
            const size_t written = length < limit ? length : limit;
            output->Write(static_cast<uint32_t>(written));
            output->WriteBytes(bytes, written);
        }
    }

    StringCompressor* StringCompressor::Instance()
    {
        static StringCompressor s_Instance;
        return &s_Instance;
    }

    void StringCompressor::EncodeString(const char* input, int maxCharsToWrite, BitStream* output)
    {
        const size_t limit = LimitBytes(maxCharsToWrite);
        // The scan stops at the limit, so an unterminated buffer is not read past it; null goes
        // out as an empty text.
        Encode(input != nullptr ? input : "", input != nullptr ? strnlen(input, limit) : 0, maxCharsToWrite, output);
    }

    void StringCompressor::EncodeString(const std::string& input, int maxCharsToWrite, BitStream* output)
    {
        Encode(input.data(), input.size(), maxCharsToWrite, output);
    }

    bool StringCompressor::DecodeString(std::string* output, int maxCharsToWrite, BitStream* input)
    {
        output->clear();
        uint32_t length = 0;
        if (!input->Read(length))
            return false;
        if (length > LimitBytes(maxCharsToWrite) || static_cast<size_t>(length) * 8 > input->GetNumberOfUnreadBits())
            return false;
        output->resize(length);
        // A count of 0 succeeds without a read.
        if (length != 0 && !input->ReadBytes(&(*output)[0], length))
        {
            output->clear();
            return false;
        }
        return true;
    }
}
