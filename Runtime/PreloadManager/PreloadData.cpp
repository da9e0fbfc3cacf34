/*
 * Serializes the preload list and copies its instance IDs out for the loading code.
 */
#include "Runtime/PreloadManager/PreloadData.h"

template<class TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Assets, "m_Assets");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
}

IMPLEMENT_OBJECT_SERIALIZE(PreloadData)

void PreloadData::GetInstanceIDArray(dynamic_array<int>& out) const
{
    // Whatever out held is replaced; the loop fills each element left uninitialized here.
    out.resize_uninitialized(m_Assets.size());
    for (size_t i = 0; i < m_Assets.size(); i++)
        out[i] = m_Assets[i].GetInstanceID();
}

void RegisterClass_PreloadData()
{
    RegisterInitializeClassCallback(PreloadData::GetClassIDStatic(), &PreloadData::RegisterClass, nullptr, nullptr, nullptr);
}
