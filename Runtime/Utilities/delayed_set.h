#pragma once
// An ordered set whose changes wait: add_delayed and remove_delayed queue
// them in order, apply_delayed carries them out (an add inserts a value not
// yet present, a remove erases it) and clears the queue. For registries that
// are walked while their members come and go: the walk sees the set as it
// was at the last apply.
//
// Nodes come from the shared fixed-size pools (memory_pool), whose block
// size follows the node type of the host, not a size fixed for one target.
// One thread at a time.
#include <set>
#include <utility>
#include <vector>
#include "Runtime/Utilities/MemoryPoolAllocator.h"

template<class T, class Compare = std::less<T>, class Allocator = memory_pool<T> >
class delayed_set : public std::set<T, Compare, Allocator>
{
public:
    typedef std::set<T, Compare, Allocator> base_type;

    void add_delayed(const T& value) { m_Pending.push_back(std::make_pair(true, value)); }
    void remove_delayed(const T& value) { m_Pending.push_back(std::make_pair(false, value)); }

    void apply_delayed()
    {
        for (const std::pair<bool, T>& change : m_Pending)
        {
            if (change.first)
                base_type::insert(change.second);
            else
                base_type::erase(change.second);
        }
        m_Pending.clear();
    }

    size_t pending_count() const { return m_Pending.size(); }

private:
    std::vector<std::pair<bool, T> > m_Pending;
};
