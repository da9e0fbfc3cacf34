#pragma once
// Hands out allocated view identifiers in batches. The server owns the
// batch numbering: it gives batches to players (itself included) and
// remembers whose each one is; a client uses the batches it received. Batch
// b holds the IDs b * size to b * size + size - 1, except that batch 0
// starts at 1, so ID 0 (the unassigned one) is never handed out.
// Main thread.
#include <cstdint>
#include <utility>
#include <vector>
#include "Runtime/Network/NetworkViewID.h"

class NetworkViewIDAllocator
{
public:
    NetworkViewIDAllocator() { Clear(kDefaultBatchSize, kDefaultMinimumAvailable, 0, -1); }

    enum
    {
        kDefaultBatchSize = 50,
        kDefaultMinimumAvailable = 100
    };

    void Clear(int batchSize, int minimumAvailable, int serverPlayerID, int ownPlayerID);

    // Server: the next batch number, now owned by the player.
    uint32_t AllocateBatch(int playerIndex);
    void FeedAvailableBatchOnServer(uint32_t batch);
    void FeedAvailableBatchOnClient(uint32_t batch);

    // The next free ID of the first available batch, or the unassigned ID.
    NetworkViewID AllocateViewID();
    // How many batches to ask for so that the free IDs (counting the
    // outstanding requests) reach the minimum again.
    int ShouldRequestMoreBatches() const;
    // The owning player of an allocated or scene ID, or -1.
    int FindOwner(const NetworkViewID& id) const;

    void SetMinimumAvailableViewIDs(int minimum) { m_MinimumAvailable = minimum; }
    int GetMinimumAvailableViewIDs() const { return m_MinimumAvailable; }
    int GetBatchSize() const { return m_BatchSize; }
    // Never below 0: a batch the server sends unasked does not owe one.
    void AddRequestedBatches(int count) { m_OutstandingRequests = m_OutstandingRequests + count < 0 ? 0 : m_OutstandingRequests + count; }
    int GetOutstandingRequests() const { return m_OutstandingRequests; }

private:
    std::vector<int> m_BatchOwners;
    std::vector<uint32_t> m_ReceivedBatches;
    // First ID and count of each batch this player may still hand out.
    std::vector<std::pair<uint32_t, uint32_t>> m_AvailableBatches;
    int m_BatchSize = kDefaultBatchSize;
    int m_MinimumAvailable = kDefaultMinimumAvailable;
    int m_OutstandingRequests = 0;
    int m_OwnPlayerID = -1;
    int m_ServerPlayerID = 0;
};
