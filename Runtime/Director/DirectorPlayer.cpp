/*
 * Gives the base player its plain behaviour: Play stores the handle it is given without checking
 * it, Stop replaces it with the null handle, and neither touches the time.
 */
#include "Runtime/Director/DirectorPlayer.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

void DirectorPlayer::Play(const HPlayable& playable, ScriptingObjectPtr)
{
    m_Played = playable;
}

void DirectorPlayer::Stop()
{
    m_Played = HPlayable::Null();
}

template<class TransferFunction>
void DirectorPlayer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
}

IMPLEMENT_OBJECT_SERIALIZE(DirectorPlayer)

void RegisterClass_DirectorPlayer()
{
    RegisterInitializeClassCallback(DirectorPlayer::GetClassIDStatic(), &DirectorPlayer::RegisterClass, nullptr, nullptr, nullptr);
}
