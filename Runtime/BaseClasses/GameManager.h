#pragma once
// The bases of the engine's managers. A GameManager is an object the engine
// holds in one slot of the manager context; a GlobalGameManager is one of the
// project-wide managers loaded from the global managers file at start-up.
// Neither serializes anything of its own.
#include "Runtime/BaseClasses/ClassDeclaration.h"

class GameManager : public Object
{
    REGISTER_DERIVED_CLASS(GameManager, Object, 9, true, false)
public:
    GameManager(const MemLabelId& label, ObjectCreationMode mode) : Object(label, mode) {}
    ~GameManager() override {}

    template<class TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

    // Hooks of the networking managers, called by the player loop and at quit.
    virtual void NetworkUpdate() {}
    virtual void NetworkOnApplicationQuit() {}
};

class GlobalGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(GlobalGameManager, GameManager, 6, true, false)
public:
    GlobalGameManager(const MemLabelId& label, ObjectCreationMode mode) : GameManager(label, mode) {}
    ~GlobalGameManager() override {}

    template<class TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
