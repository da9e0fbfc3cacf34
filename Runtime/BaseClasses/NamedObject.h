#pragma once
// The base of named assets.
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/Core/Containers/ConstantString.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

class NamedObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS(NamedObject, EditorExtension, 130, true, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    NamedObject(const MemLabelId& label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    ~NamedObject() override {}

    const char* GetName() const override { return m_Name.c_str(); }
    // The same text again keeps the stored string; a new one is stored under
    // the object's memory label.
    void SetName(const char* name) override;

protected:
    ConstantString m_Name;
};
