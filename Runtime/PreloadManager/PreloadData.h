#pragma once
// The list of objects a scene or a bundle asset needs loaded together, in
// load order, and the names of the asset bundles whose preload objects must
// be loaded as well. Class 150; stored as object 1 of a scene's shared-assets
// file. Main thread, or the loading thread while it reads the object.
#include <vector>
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Utilities/dynamic_array.h"

class PreloadData : public NamedObject
{
    REGISTER_DERIVED_CLASS(PreloadData, NamedObject, 150, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    PreloadData(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~PreloadData() override {}

    bool ShouldIgnoreInGarbageDependencyTracking() override { return true; }
    void GetInstanceIDArray(dynamic_array<int>& out) const;

    std::vector<PPtr<Object> > m_Assets;
    std::vector<core::string> m_Dependencies;
};
