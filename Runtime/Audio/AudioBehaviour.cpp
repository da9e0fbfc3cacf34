/*
 * Registers the abstract audio base class, passing null for the three optional callbacks.
 */
#include "Runtime/Audio/AudioBehaviour.h"

IMPLEMENT_OBJECT_SERIALIZE(AudioBehaviour)

void RegisterClass_AudioBehaviour()
{
    RegisterInitializeClassCallback(AudioBehaviour::GetClassIDStatic(), &AudioBehaviour::RegisterClass, nullptr, nullptr, nullptr);
}
