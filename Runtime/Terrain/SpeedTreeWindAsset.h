#pragma once
// SpeedTreeWindAsset (class 228): the wind description of one tree model, a
// named object holding one SpeedTreeWind. Loaded, it registers its wind
// with the tree-wind manager as a global wind; cleaned up, it unregisters
// it. The stored block is outside data: a load that brings a non-finite
// parameter, anchor or length keeps the defaults instead, with an error.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Terrain/SpeedTreeWind.h"

class SpeedTreeWindAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(SpeedTreeWindAsset, NamedObject, 228, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    SpeedTreeWindAsset(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~SpeedTreeWindAsset() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    SpeedTreeWind& GetWind() { return m_Wind; }
    const SpeedTreeWind& GetWind() const { return m_Wind; }

private:
    SpeedTreeWind m_Wind;
};
