#pragma once
// Two-way links between objects and their users. A UserList holds entries
// {target, index in the target}: the target is another UserList (index = the
// position of the back-entry there) or a UserListNode (index -1). A node
// belongs to at most one list. Links are symmetric and both sides are
// updated on every change. Main thread only.
#include "Runtime/Utilities/dynamic_array.h"

class Object;
class UserList;

class UserListNode
{
public:
    explicit UserListNode(Object* owner) : m_Owner(owner), m_List(nullptr), m_Index(-1) {}
    ~UserListNode() { Clear(); }
    UserListNode(const UserListNode&) = delete;
    UserListNode& operator=(const UserListNode&) = delete;

    // Removes its entry from the list it belongs to.
    void Clear();
    bool IsLinked() const { return m_List != nullptr; }
    Object* GetOwner() const { return m_Owner; }
    UserList* GetList() const { return m_List; }
    int GetIndex() const { return m_Index; }

private:
    friend class UserList;
    Object* m_Owner;
    UserList* m_List;
    int m_Index;
};

class UserList
{
public:
    struct Entry
    {
        void* target;  // a UserList or a UserListNode
        int indexInTarget;  // -1: a node
        bool IsNode() const { return indexInTarget == -1; }
    };

    explicit UserList(Object* owner) : m_Owner(owner), m_Entries(kMemBaseObject) {}
    ~UserList() { Clear(); }
    UserList(const UserList&) = delete;
    UserList& operator=(const UserList&) = delete;

    void AddUser(UserList& other);
    void AddUser(UserListNode& node);
    // Moves the last entry into slot index and drops the last.
    void RemoveIndex(int index);
    // Unlinks every entry on the other side, then frees the entries.
    void Clear();

    int GetSize() const { return static_cast<int>(m_Entries.size()); }
    const Entry& GetEntry(int index) const { return m_Entries[index]; }
    // The entry on the other side that points back at entry index; for a
    // node, the node's own link as {this list, index}.
    Entry GetEntryInOther(int index) const;
    Object* GetOwner() const { return m_Owner; }
    // The owner of entry index's target.
    Object* GetTargetOwner(int index) const;

private:
    void SetBackIndex(int index);

    Object* m_Owner;
    dynamic_array<Entry> m_Entries;
};
