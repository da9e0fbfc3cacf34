#pragma once
// The bases of the engine's managers. A GameManager is an object the engine
// reaches through one slot of the manager context (ManagerContext.h): a
// GlobalGameManager exists once per game and is loaded from the global
// managers file, a LevelGameManager once per loaded scene. None of the three
// serializes anything of its own, and none can be produced by itself.
//
// Destroying a manager empties every slot that still points to it.
#include "Runtime/BaseClasses/ClassDeclaration.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class GameManager : public Object
{
    REGISTER_DERIVED_CLASS(GameManager, Object, 9, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    GameManager(const MemLabelId& label, ObjectCreationMode mode) : Object(label, mode) {}
    ~GameManager() override {}

    void MainThreadCleanup() override;

    virtual bool ShouldWriteForBuild() const { return true; }
    virtual void NetworkOnApplicationQuit() {}
    virtual void NetworkUpdate() {}

};

class GlobalGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(GlobalGameManager, GameManager, 6, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    GlobalGameManager(const MemLabelId& label, ObjectCreationMode mode) : GameManager(label, mode) {}
    ~GlobalGameManager() override {}

    const char* GetName() const override { return GetClassName(); }
};

class LevelGameManager : public GameManager
{
    REGISTER_DERIVED_CLASS(LevelGameManager, GameManager, 3, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    LevelGameManager(const MemLabelId& label, ObjectCreationMode mode) : GameManager(label, mode) {}
    ~LevelGameManager() override {}

    const char* GetName() const override { return GetClassName(); }
};

// Derived managers transfer their base first, so these stay in the header.
template<class TransferFunction> void GameManager::Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
template<class TransferFunction> void GlobalGameManager::Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
template<class TransferFunction> void LevelGameManager::Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
