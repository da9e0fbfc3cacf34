/*
 * Keeps both sides of each link in step, so removal from either end needs no search. Two linked
 * lists hold a pair of entries that store each other's position; a linked node stores its list and
 * index itself. Removal fills the gap with the last entry, so order is not kept and the moved
 * entry's target must learn its new position.
 */
#include "Runtime/Misc/UserList.h"

void UserListNode::Clear()
{
    if (m_List != nullptr)
        m_List->RemoveIndex(m_Index);
    m_List = nullptr;
    m_Index = -1;
}

void UserList::AddUser(UserList& other)
{
    // Both sizes are read before the pushes: with sizes 2 and 5, slot 2 here gets {&other, 5} and
    // slot 5 there gets {this, 2}.
    const int here = GetSize();
    const int there = other.GetSize();
    m_Entries.push_back(Entry{&other, there});
    other.m_Entries.push_back(Entry{this, here});
}

void UserList::AddUser(UserListNode& node)
{
    // Must precede GetSize, since a node already in this list shrinks it.
    node.Clear();
    node.m_List = this;
    node.m_Index = GetSize();
    m_Entries.push_back(Entry{&node, -1});
}

// Tells the target of entry index where that entry now is.
void UserList::SetBackIndex(int index)
{
    const Entry& entry = m_Entries[index];
    if (entry.IsNode())
        static_cast<UserListNode*>(entry.target)->m_Index = index;
    else
        static_cast<UserList*>(entry.target)->m_Entries[entry.indexInTarget].indexInTarget = index;
}

void UserList::RemoveIndex(int index)
{
    // The removed entry's target is not told; the callers here reset or drop that side themselves.
    const int last = GetSize() - 1;
    if (index != last)
    {
        m_Entries[index] = m_Entries[last];
        SetBackIndex(index);
    }
    m_Entries.resize_uninitialized(last);
}

void UserList::Clear()
{
    while (!m_Entries.empty())
    {
        const int last = GetSize() - 1;
        const Entry entry = m_Entries[last];
        // Popped before the other side changes, because its RemoveIndex can write a back index
        // into this list.
        m_Entries.resize_uninitialized(last);
        if (entry.IsNode())
        {
            UserListNode* node = static_cast<UserListNode*>(entry.target);
            node->m_List = nullptr;
            node->m_Index = -1;
        }
        else
            static_cast<UserList*>(entry.target)->RemoveIndex(entry.indexInTarget);
    }
    m_Entries.clear();
}

UserList::Entry UserList::GetEntryInOther(int index) const
{
    const Entry& entry = m_Entries[index];
    if (entry.IsNode())
    {
        const UserListNode* node = static_cast<const UserListNode*>(entry.target);
        return Entry{node->m_List, node->m_Index};
    }
    return static_cast<const UserList*>(entry.target)->m_Entries[entry.indexInTarget];
}

Object* UserList::GetTargetOwner(int index) const
{
    const Entry& entry = m_Entries[index];
    return entry.IsNode() ? static_cast<const UserListNode*>(entry.target)->GetOwner()
                          : static_cast<const UserList*>(entry.target)->GetOwner();
}
