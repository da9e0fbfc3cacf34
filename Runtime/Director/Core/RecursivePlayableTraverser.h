#pragma once
// The walk of a graph from its root, upstream through the input ports: calls
// the visitor on every playable whose effective weight (the product of the
// port weights on its path) is positive, notes whether every playable may be
// prepared off the main thread, and mixes each port into a topology hash.
// A playable is walked when its port weight is positive or, with
// visitPlayingInputs, when it is playing.
//
// The walk keeps its own stack (a graph from script code may be deep), and a
// playable met again on the current path (a cycle) is logged once per walk
// and skipped.
#include <cstdint>
#include "Runtime/Director/Core/FrameData.h"

class DirectorPlayer;
class Playable;

typedef void (*PlayableVisitor)(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer* player, int port, void* userData);

struct RecursivePlayableTraverser
{
    PlayableVisitor visitor;
    bool allMultithreadable = true;
    uint64_t topologyHash = 0;
    bool visitPlayingInputs = false;

    explicit RecursivePlayableTraverser(PlayableVisitor visit, bool playingInputs = false) : visitor(visit), visitPlayingInputs(playingInputs) {}

    void Traverse(FrameData& frameData, Playable* playable, Playable* parent, DirectorPlayer* player, int port, void* userData, float weight);

    // What port i (one-based) of a playable adds to the hash.
    static uint64_t PortHash(const Playable* input, int oneBasedPort);
};
