#pragma once
// Remote procedure calls on the scripts of a network view's game object:
// the supplied arguments checked against the called method's declaration
// and packed (bool 1 bit, int, float and player 32 bits, texts through the
// string compressor, view IDs compressed, vectors and quaternions as
// floats, one-dimensional arrays of those and of bytes as a 32-bit count
// and the elements' bytes), and an arrived call unpacked into its method's
// parameters (a trailing NetworkMessageInfo filled in) and invoked on the
// first script that takes it. An arrived array is made only when the
// message holds all its bytes. Main thread.
#include <cstdint>
#include "Runtime/Network/NetworkViewID.h"

// The managed NetworkMessageInfo: time, the sender's player index, the view
// ID (laid out as the native one, as the view-ID calls take it).
struct ManagedMessageInfo
{
    double timestamp;
    int32_t sender;
    NetworkViewID viewID;
};
static_assert(sizeof(NetworkViewID) == 12 && sizeof(ManagedMessageInfo) == 24, "the managed layout: 8 + 4 + 12 bytes");

namespace NetworkRPCArguments
{
    // Hands the network views these two steps.
    void Install();
}
