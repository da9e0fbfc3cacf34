#pragma once
// The one-frame renderers that draw an asset (a mesh, a canvas), linked
// through their own list elements: the asset tells them when it is deleted
// or its bounds change. A renderer unlinks itself when destroyed; an asset
// destroyed first lets the elements go without touching the renderers.
// Main thread only.
#include "Runtime/Utilities/LinkedList.h"

class IntermediateRenderer;

enum IntermediateNotify
{
    kAssetDeleted = 0,
    kAssetBoundsChanged = 1
};

class IntermediateUsers
{
public:
    typedef ListNode<IntermediateRenderer> Node;

    void AddUser(Node& node) { m_Users.push_back(node); }
    bool HasUsers() const { return !m_Users.empty(); }
    // OnAssetDeleted (kAssetDeleted) or OnAssetBoundsChanged on every user;
    // another value does nothing.
    void Notify(int kind);

private:
    List<Node> m_Users;
};
