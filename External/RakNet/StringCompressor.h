#pragma once
// Texts inside bit streams, with a limit of characters that counts the
// terminator (a limit of 4096 carries at most 4095 bytes).
//
// The encoding is this layer's own: a 32-bit byte count, then the bytes,
// unaligned. Peers of this player agree on it; the kit's compressed form is
// not reproduced, so the kit's own peers would not read it.
//
// Decoding is safe on a received stream: a count above the limit or beyond
// the stream's unread bits fails (an empty text, false) before anything is
// allocated for it.
#include <cstddef>
#include <string>
#include "External/RakNet/BitStream.h"

namespace RakNet
{
    class StringCompressor
    {
    public:
        static StringCompressor* Instance();

        // A longer text is cut to the limit's bytes.
        void EncodeString(const char* input, int maxCharsToWrite, BitStream* output);
        void EncodeString(const std::string& input, int maxCharsToWrite, BitStream* output);
        bool DecodeString(std::string* output, int maxCharsToWrite, BitStream* input);
    };
}
