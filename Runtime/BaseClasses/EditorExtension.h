#pragma once
// The first concrete engine class: serializes nothing of its own.
#include "Runtime/BaseClasses/ClassDeclaration.h"

class EditorExtension : public Object
{
    REGISTER_DERIVED_CLASS(EditorExtension, Object, 18, false, false)
public:
    EditorExtension(const MemLabelId& label, ObjectCreationMode mode) : Object(label, mode) {}
    ~EditorExtension() override {}

    template<class TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
