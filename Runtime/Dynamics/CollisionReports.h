#pragma once
// The records of the kit's reports, kept by the physics manager from the
// fetch of a fixed step to the dispatch at its end: contacts (Collision with
// up to 16 ContactPoints), trigger enters and exits, and the sets of shape
// pairs overlapping a trigger (the stay set, for pairs whose objects want
// "OnTriggerStay", and the pair set for all others).
//
// Records hold plain pointers: they are valid only within the step that
// recorded them (destruction is deferred while they are dispatched).
// Collision keeps its points inline so that recording allocates nothing
// once the manager's vectors reached their size.
#include <cstdint>
#include <map>
#include "External/PhysX/PxPhysicsAPI.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider;
class Rigidbody;

struct ContactPoint
{
    Collider* collider0 = nullptr;
    Collider* collider1 = nullptr;
    Vector3f point = Vector3f::zero;
    Vector3f normal = Vector3f::zero;
    float separation = 0.0f;
};

struct Collision
{
    enum { kMaxContacts = korvipx::PX_MAX_PAIR_CONTACTS };
    // Touch found 0x4, persists 0x8, lost 0x10.
    uint32_t events = 0;
    // The side receiving the message being sent: false side 0, true side 1.
    bool side = false;
    Rigidbody* owner0 = nullptr;
    Rigidbody* owner1 = nullptr;
    Collider* collider0 = nullptr;
    Collider* collider1 = nullptr;
    Vector3f impulse = Vector3f::zero;
    Vector3f reserved = Vector3f::zero;
    // Actor 0's linear velocity minus actor 1's (zero for non-dynamic actors).
    Vector3f relativeVelocity = Vector3f::zero;
    uint32_t contactCount = 0;
    ContactPoint contacts[kMaxContacts];
};

struct RecordedTrigger
{
    uint32_t status = 0;  // touch found 4 or touch lost 16
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};

// (trigger shape, other shape), ordered by the first pointer, then the second.
struct ShapePair
{
    const korvipx::PxShape* first = nullptr;
    const korvipx::PxShape* second = nullptr;
    ShapePair() = default;
    ShapePair(const korvipx::PxShape* a, const korvipx::PxShape* b) : first(a), second(b) {}
    bool operator<(const ShapePair& o) const
    {
        const uintptr_t a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(o.first);
        if (a != b)
            return a < b;
        return reinterpret_cast<uintptr_t>(second) < reinterpret_cast<uintptr_t>(o.second);
    }
    bool operator==(const ShapePair& o) const { return first == o.first && second == o.second; }
};

struct TriggerStayState
{
    bool erasePending = false;
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};

// An ordered map of overlapping trigger pairs whose erasure waits until the
// end of the step, so that the pairs can be walked while messages go out.
// Entries marked for erasure count as absent.
class TriggerStayStates
{
public:
    typedef std::map<ShapePair, TriggerStayState> Map;

    class iterator
    {
    public:
        iterator(Map::iterator it, Map::iterator end) : m_It(it), m_End(end) { Skip(); }
        iterator& operator++() { ++m_It; Skip(); return *this; }
        bool operator!=(const iterator& o) const { return m_It != o.m_It; }
        bool operator==(const iterator& o) const { return m_It == o.m_It; }
        std::pair<const ShapePair, TriggerStayState>& operator*() const { return *m_It; }
        std::pair<const ShapePair, TriggerStayState>* operator->() const { return &*m_It; }
        Map::iterator raw() const { return m_It; }
    private:
        void Skip() { while (m_It != m_End && m_It->second.erasePending) ++m_It; }
        Map::iterator m_It, m_End;
    };

    TriggerStayStates() : m_PendingErase(kMemPhysics) {}

    iterator begin() { return iterator(m_Map.begin(), m_Map.end()); }
    iterator end() { return iterator(m_Map.end(), m_Map.end()); }
    iterator find(const ShapePair& pair);
    // Inserts or overwrites the entry (its erase mark cleared).
    void set(const ShapePair& pair, const TriggerStayState& state);
    void eraseDeferred(iterator it);
    void executeDeferredErase();
    void clear();
    // Live entries (for tests).
    size_t size() const;
    size_t pendingEraseCount() const { return m_PendingErase.size(); }

private:
    Map m_Map;
    dynamic_array<ShapePair> m_PendingErase;
};
