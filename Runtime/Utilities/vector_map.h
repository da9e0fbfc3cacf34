/*
 * Keeps an associative container in one contiguous vector, so a lookup costs a binary search while
 * an insert or erase in the middle shifts the later pairs. find, operator[], insert and erase by
 * key start from lower_bound and treat two keys as equal when neither compares less than the
 * other. push_unsorted steps outside that order, and until sort has run the lookups may miss keys
 * that are present. Growth and shifting invalidate iterators and references, as in the std::vector
 * beneath.
 */
#pragma once
// vector_map: a vector of (key, value) pairs kept sorted by key and searched
// by binary search. Iteration is in key order.
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>
#include "Runtime/Allocator/STLAllocator.h"

template<typename Key, typename Value, typename Compare = std::less<Key>,
         typename Allocator = stl_allocator<std::pair<Key, Value>, kMemSTLId, 16> >
class vector_map
{
public:
    typedef Key key_type;
    typedef Value mapped_type;
    typedef std::pair<Key, Value> value_type;
    typedef std::vector<value_type, Allocator> container_type;
    // The key of a pair reached through an iterator is not const; changing it in place can break
    // the order the searches need.
    typedef typename container_type::iterator iterator;
    typedef typename container_type::const_iterator const_iterator;
    typedef typename container_type::size_type size_type;

    vector_map() {}
    explicit vector_map(const Compare& compare, const Allocator& allocator = Allocator()) : m_Data(allocator), m_Compare(compare) {}

    iterator begin() { return m_Data.begin(); }
    iterator end() { return m_Data.end(); }
    const_iterator begin() const { return m_Data.begin(); }
    const_iterator end() const { return m_Data.end(); }
    size_type size() const { return m_Data.size(); }
    bool empty() const { return m_Data.empty(); }
    void clear() { m_Data.clear(); }
    void reserve(size_type count) { m_Data.reserve(count); }

    iterator lower_bound(const Key& key)
    {
        return std::lower_bound(m_Data.begin(), m_Data.end(), key, KeyLess(m_Compare));
    }
    const_iterator lower_bound(const Key& key) const
    {
        return std::lower_bound(m_Data.begin(), m_Data.end(), key, KeyLess(m_Compare));
    }
    iterator upper_bound(const Key& key)
    {
        return std::upper_bound(m_Data.begin(), m_Data.end(), key, KeyGreater(m_Compare));
    }
    const_iterator upper_bound(const Key& key) const
    {
        return std::upper_bound(m_Data.begin(), m_Data.end(), key, KeyGreater(m_Compare));
    }

    iterator find(const Key& key)
    {
        // lower_bound gives the first pair whose key is not less than key, so one more comparison
        // tells a match from the next larger key: with keys 1, 3, 5, a search for 4 lands on 5,
        // and since 4 < 5 the result is end().
        iterator i = lower_bound(key);
        return (i != end() && !m_Compare(key, i->first)) ? i : end();
    }
    const_iterator find(const Key& key) const
    {
        const_iterator i = lower_bound(key);
        return (i != end() && !m_Compare(key, i->first)) ? i : end();
    }
    size_type count(const Key& key) const { return find(key) != end() ? 1 : 0; }

    // The value of key; a missing key is inserted with a default value at its place.
    Value& operator[](const Key& key)
    {
        iterator i = lower_bound(key);
        if (i == end() || m_Compare(key, i->first))
            i = m_Data.insert(i, value_type(key, Value()));
        return i->second;
    }

    // Inserts when the key is not present yet.
    std::pair<iterator, bool> insert(const value_type& value)
    {
        // A key already present keeps its old value; the returned iterator points at that pair,
        // with false.
        iterator i = lower_bound(value.first);
        if (i != end() && !m_Compare(value.first, i->first))
            return std::make_pair(i, false);
        return std::make_pair(m_Data.insert(i, value), true);
    }
    std::pair<iterator, bool> insert(const Key& key, const Value& value) { return insert(value_type(key, value)); }

    iterator erase(iterator position) { return m_Data.erase(position); }
    size_type erase(const Key& key)
    {
        // Takes out at most one pair: of duplicates left by push_unsorted, the first goes and the
        // rest stay.
        iterator i = find(key);
        if (i == end())
            return 0;
        m_Data.erase(i);
        return 1;
    }

    // Bulk filling: append unsorted, then sort once before the first lookup.
    void push_unsorted(const Key& key, const Value& value) { m_Data.push_back(value_type(key, value)); }
    // The stable sort keeps pairs with equal keys in the order they were appended and removes
    // none, so find returns the one appended first.
    void sort() { std::stable_sort(m_Data.begin(), m_Data.end(), PairLess(m_Compare)); }

private:
    struct KeyLess
    {
        explicit KeyLess(const Compare& c) : compare(c) {}
        bool operator()(const value_type& a, const Key& b) const { return compare(a.first, b); }
        const Compare& compare;
    };
    // std::upper_bound passes the key first and the element second, the reverse of
    // std::lower_bound, hence a second functor.
    struct KeyGreater
    {
        explicit KeyGreater(const Compare& c) : compare(c) {}
        bool operator()(const Key& a, const value_type& b) const { return compare(a, b.first); }
        const Compare& compare;
    };
    struct PairLess
    {
        explicit PairLess(const Compare& c) : compare(c) {}
        bool operator()(const value_type& a, const value_type& b) const { return compare(a.first, b.first); }
        const Compare& compare;
    };

    container_type m_Data;
    Compare m_Compare;
};
