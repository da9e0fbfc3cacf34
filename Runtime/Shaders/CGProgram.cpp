/*
 * Stores the program text and, in the same call, the short name cut from it, so a name left from
 * earlier text cannot remain.
 */
#include "Runtime/Shaders/CGProgram.h"
#include "Runtime/Utilities/PathNameUtility.h"

CGProgram::CGProgram(const MemLabelId& label, ObjectCreationMode mode) : TextAsset(label, mode)
{
}

CGProgram::~CGProgram()
{
}

void CGProgram::SetCGProgram(const std::string& text)
{
    m_CGProgram = text;
    m_CGProgramName = GetLastPathNameComponent(core::string(text.c_str(), text.size()));
}

void RegisterClass_CGProgram()
{
    RegisterInitializeClassCallback(CGProgram::GetClassIDStatic(), &CGProgram::RegisterClass, nullptr, nullptr, nullptr);
}
