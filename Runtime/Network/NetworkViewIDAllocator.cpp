/*
 * Numbers batches of view IDs, hands single IDs out of them and tells who owns an ID. On a server
 * AllocateBatch records the owner under the new batch number, and the number must then be fed back
 * before its IDs can be used here; on a client only received numbers are fed. FindOwner divides an
 * ID by the batch size, so both sides need the same size.
 */
#include "Runtime/Network/NetworkViewIDAllocator.h"
#include <algorithm>

void NetworkViewIDAllocator::Clear(int batchSize, int minimumAvailable, int serverPlayerID, int ownPlayerID)
{
    m_BatchSize = batchSize;
    m_MinimumAvailable = minimumAvailable;
    m_ServerPlayerID = serverPlayerID;
    m_OwnPlayerID = ownPlayerID;
    m_BatchOwners.clear();
    m_ReceivedBatches.clear();
    m_AvailableBatches.clear();
    m_OutstandingRequests = 0;
}

uint32_t NetworkViewIDAllocator::AllocateBatch(int playerIndex)
{
    m_BatchOwners.push_back(playerIndex);
    return static_cast<uint32_t>(m_BatchOwners.size() - 1);
}

void NetworkViewIDAllocator::FeedAvailableBatchOnServer(uint32_t batch)
{
    const uint32_t size = static_cast<uint32_t>(m_BatchSize);
    if (batch == 0)
        m_AvailableBatches.push_back(std::make_pair(1u, size - 1));
    else
        m_AvailableBatches.push_back(std::make_pair(batch * size, size));
}

void NetworkViewIDAllocator::FeedAvailableBatchOnClient(uint32_t batch)
{
    m_ReceivedBatches.push_back(batch);
    m_AvailableBatches.push_back(std::make_pair(batch * static_cast<uint32_t>(m_BatchSize), static_cast<uint32_t>(m_BatchSize)));
}

NetworkViewID NetworkViewIDAllocator::AllocateViewID()
{
    NetworkViewID id;
    if (m_AvailableBatches.empty())
        return id;
    std::pair<uint32_t, uint32_t>& first = m_AvailableBatches.front();
    id.SetAllocatedID(first.first);
    first.first++;
    // The erase ends the life of the reference, so the ID is copied out before it.
    if (--first.second == 0)
        m_AvailableBatches.erase(m_AvailableBatches.begin());
    return id;
}

int NetworkViewIDAllocator::ShouldRequestMoreBatches() const
{
    long long available = static_cast<long long>(m_BatchSize) * m_OutstandingRequests;
    for (const std::pair<uint32_t, uint32_t>& batch : m_AvailableBatches)
        available += batch.second;
    if (available >= m_MinimumAvailable || m_BatchSize <= 0)
        return 0;
    // Rounds up: 100 missing IDs in batches of 50 give 99 / 50 + 1 = 2, and 101 give 3.
    return static_cast<int>((m_MinimumAvailable - available - 1) / m_BatchSize + 1);
}

int NetworkViewIDAllocator::FindOwner(const NetworkViewID& id) const
{
    if (id.IsSceneID())
        return m_ServerPlayerID;
    const uint32_t batch = m_BatchSize > 0 ? id.GetIDValue() / static_cast<uint32_t>(m_BatchSize) : 0;
    // The owner table is consulted only while no batch has been received; a number past its end
    // has no owner.
    if (m_ReceivedBatches.empty())
        return batch < m_BatchOwners.size() ? m_BatchOwners[batch] : -1;
    const bool mine = std::find(m_ReceivedBatches.begin(), m_ReceivedBatches.end(), batch) != m_ReceivedBatches.end();
    return mine ? m_OwnPlayerID : m_ServerPlayerID;
}
