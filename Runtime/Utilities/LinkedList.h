#pragma once
// Intrusive doubly linked lists. An element carries its own links, so linking
// and unlinking never allocate; an element belongs to at most one list at a
// time. A list is circular around a bare head element: an empty list's head
// points to itself both ways, and inserting before the head appends.
// Single-threaded: the owner of the list serialises access.
#include <cstddef>

class ListElement
{
public:
    ListElement() : m_Prev(nullptr), m_Next(nullptr) {}
    // An element must be unlinked before it goes away.
    ~ListElement() { RemoveFromList(); }

    bool IsInList() const { return m_Prev != nullptr; }
    // Unlinks first when linked, then links directly before position.
    void InsertInList(ListElement* position)
    {
        RemoveFromList();
        m_Next = position;
        m_Prev = position->m_Prev;
        m_Prev->m_Next = this;
        position->m_Prev = this;
    }
    // Unlinks; answers whether the element was linked.
    bool RemoveFromList()
    {
        if (m_Prev == nullptr)
            return false;
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = nullptr;
        m_Next = nullptr;
        return true;
    }

    ListElement* GetPrev() const { return m_Prev; }
    ListElement* GetNext() const { return m_Next; }

private:
    template<class T> friend class List;
    ListElement(const ListElement&) = delete;
    ListElement& operator=(const ListElement&) = delete;

    ListElement* m_Prev;
    ListElement* m_Next;
};

// An element that knows the object it stands for.
template<class T>
class ListNode : public ListElement
{
public:
    explicit ListNode(T* data = nullptr) : m_Data(data) {}
    T* GetData() const { return m_Data; }
    void SetData(T* data) { m_Data = data; }
    T& operator*() const { return *m_Data; }
    T* operator->() const { return m_Data; }

private:
    T* m_Data;
};

template<class Node>
class List
{
public:
    class iterator
    {
    public:
        explicit iterator(ListElement* element = nullptr) : m_Element(element) {}
        Node& operator*() const { return *static_cast<Node*>(m_Element); }
        Node* operator->() const { return static_cast<Node*>(m_Element); }
        iterator& operator++() { m_Element = m_Element->GetNext(); return *this; }
        iterator& operator--() { m_Element = m_Element->GetPrev(); return *this; }
        bool operator==(const iterator& other) const { return m_Element == other.m_Element; }
        bool operator!=(const iterator& other) const { return m_Element != other.m_Element; }
    private:
        ListElement* m_Element;
    };

    List() { m_Root.m_Prev = &m_Root; m_Root.m_Next = &m_Root; }
    // Elements still linked are let go, not destroyed.
    ~List() { clear(); }

    iterator begin() { return iterator(m_Root.m_Next); }
    iterator end() { return iterator(&m_Root); }
    bool empty() const { return m_Root.m_Next == &m_Root; }
    size_t size_slow() const
    {
        size_t count = 0;
        for (const ListElement* e = m_Root.m_Next; e != &m_Root; e = e->m_Next)
            count++;
        return count;
    }
    Node& front() { return *static_cast<Node*>(m_Root.m_Next); }
    Node& back() { return *static_cast<Node*>(m_Root.m_Prev); }

    void push_back(Node& node) { node.InsertInList(&m_Root); }
    void push_front(Node& node) { node.InsertInList(m_Root.m_Next); }
    static void erase(Node& node) { node.RemoveFromList(); }

    void clear()
    {
        ListElement* e = m_Root.m_Next;
        while (e != &m_Root)
        {
            ListElement* next = e->m_Next;
            e->m_Prev = nullptr;
            e->m_Next = nullptr;
            e = next;
        }
        m_Root.m_Prev = &m_Root;
        m_Root.m_Next = &m_Root;
    }

    // Moves the first element to the end of other and returns it; null when
    // empty. The walk of a list whose members may leave during the walk
    // does this once per element, so it touches only the links it changes.
    Node* MoveFrontToBackOf(List& other)
    {
        ListElement* node = m_Root.m_Next;
        if (node == &m_Root)
            return nullptr;
        ListElement* following = node->m_Next;
        m_Root.m_Next = following;
        following->m_Prev = &m_Root;
        ListElement* last = other.m_Root.m_Prev;
        node->m_Prev = last;
        node->m_Next = &other.m_Root;
        last->m_Next = node;
        other.m_Root.m_Prev = node;
        return static_cast<Node*>(node);
    }

    // Exchanges the contents, repairing the neighbours of both heads.
    void swap(List& other)
    {
        ListElement* a = empty() ? nullptr : m_Root.m_Next;
        ListElement* aLast = m_Root.m_Prev;
        ListElement* b = other.empty() ? nullptr : other.m_Root.m_Next;
        ListElement* bLast = other.m_Root.m_Prev;
        Relink(m_Root, b, bLast);
        Relink(other.m_Root, a, aLast);
    }

private:
    static void Relink(ListElement& root, ListElement* first, ListElement* last)
    {
        if (first == nullptr)
        {
            root.m_Prev = &root;
            root.m_Next = &root;
            return;
        }
        root.m_Next = first;
        root.m_Prev = last;
        first->m_Prev = &root;
        last->m_Next = &root;
    }

    List(const List&) = delete;
    List& operator=(const List&) = delete;

    ListElement m_Root;
};
