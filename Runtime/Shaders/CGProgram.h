#pragma once
// A text asset holding the source of a GPU program file and a short name
// taken from it (its last path component). Only the text-asset part is
// stored; the program text and name are set from code.
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/Scripting/TextAsset.h"

class CGProgram : public TextAsset
{
    REGISTER_DERIVED_CLASS(CGProgram, TextAsset, 109, false, false)
public:
    CGProgram(const MemLabelId& label, ObjectCreationMode mode);
    ~CGProgram() override;

    // "a/b" is named "b"; text ending in "/" gets an empty name.
    void SetCGProgram(const std::string& text);
    const KorviStr& GetCGProgram() const { return m_CGProgram; }
    const core::string& GetScriptClassName() const override { return m_CGProgramName; }

private:
    KorviStr m_CGProgram;
    core::string m_CGProgramName;
};
