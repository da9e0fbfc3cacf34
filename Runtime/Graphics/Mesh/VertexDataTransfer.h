#pragma once
// The stored form of VertexData, included by VertexData.h.
#include <type_traits>
#include "Runtime/Serialize/SerializeTraits.h"

template<bool kSwap> class StreamedBinaryRead;

// Readers whose typeless read writes every byte it is given (the streamed
// reader fills what the stream lacks with zeros).
template<class TransferFunction>
struct VertexDataReadWritesEveryByte : std::false_type {};
template<bool kSwap>
struct VertexDataReadWritesEveryByte<StreamedBinaryRead<kSwap> > : std::true_type {};

template<class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    // Vertex data holds no references.
    if (transfer.IsRemapPPtrTransfer())
        return;

    uint32_t currentChannels = m_CurrentChannels;
    uint32_t vertexCount = m_VertexCount;
    dynamic_array<ChannelInfo> channels(kMemTempAlloc);
    if (transfer.IsWriting())
        channels.assign(m_Channels, m_Channels + kShaderChannelCount);

    transfer.Transfer(currentChannels, "m_CurrentChannels");
    transfer.Transfer(vertexCount, "m_VertexCount");
    transfer.Transfer(channels, "m_Channels");

    uint32_t dataSize = m_Data != nullptr ? m_DataSize : 0;
    if (transfer.IsReading())
        ApplyStoredChannels(channels.data(), static_cast<int>(channels.size()), currentChannels, vertexCount);
    transfer.TransferTypeless(&dataSize, "m_DataSize");
    if (transfer.IsReading())
    {
        if (ValidateStoredLayout(dataSize))
        {
            AllocateForRead(dataSize, VertexDataReadWritesEveryByte<TransferFunction>::value);
            transfer.TransferTypelessData(dataSize, m_Data);
        }
        else
        {
            Clear();
            transfer.TransferTypelessData(dataSize, nullptr);
        }
    }
    else
        transfer.TransferTypelessData(dataSize, m_Data);
}
