#pragma once
// The base of the audio components that are switched on and off (the
// listener, the sources): class 180, abstract; stored as its Behaviour base.
#include "Runtime/GameCode/Behaviour.h"

class AudioBehaviour : public Behaviour
{
    REGISTER_DERIVED_CLASS(AudioBehaviour, Behaviour, 180, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    AudioBehaviour(const MemLabelId& label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~AudioBehaviour() override {}
};

template<class TransferFunction>
void AudioBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}
