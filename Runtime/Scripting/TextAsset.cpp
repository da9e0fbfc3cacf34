#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoUtility.h"
#include <cstring>

namespace
{
    // Shown as text, not editable in the inspector.
    const int kScriptTextMetaFlags = 0x4000001;
    const int kPathNameMetaFlags = 1;
    const unsigned char kLastKeptByte = 0x7E;
}

TextAsset::TextAsset(const MemLabelId& label, ObjectCreationMode mode) : NamedObject(label, mode)
{
}

TextAsset::~TextAsset()
{
}

const core::string& TextAsset::GetScriptClassName() const
{
    static const core::string s_Empty;
    return s_Empty;
}

bool TextAsset::SetScript(const core::string& text, bool skipTextCheck)
{
    AutoScopeRoot root(this);
    m_Script = text;
    if (skipTextCheck || GetMonoManagerPtr() == nullptr)
        return true;
    // Text the scripting side could not take as UTF-8 keeps only its
    // printable ASCII; checked with the engine's decoder, which (unlike the
    // runtime's) refuses every malformed sequence.
    if (IsScriptingTextValidUTF8(m_Script.c_str(), strlen(m_Script.c_str())))
        return true;
    core::string kept;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= kLastKeptByte)
            kept += c;
    m_Script = kept;
    return true;
}

template<class TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Strings pad themselves to 4 bytes in the streamed form.
    transfer.Transfer(m_Script, "m_Script", kScriptTextMetaFlags);
    transfer.Transfer(m_PathName, "m_PathName", kPathNameMetaFlags);
}

IMPLEMENT_OBJECT_SERIALIZE(TextAsset)
// Derived assets (shaders) transfer these fields first.
template void TextAsset::Transfer(StreamedBinaryWrite<false>& transfer);
template void TextAsset::Transfer(StreamedBinaryRead<false>& transfer);
template void TextAsset::Transfer(StreamedBinaryRead<true>& transfer);
template void TextAsset::Transfer(RemapPPtrTransfer& transfer);
template void TextAsset::Transfer(ProxyTransfer& transfer);
template void TextAsset::Transfer(SafeBinaryRead& transfer);

void RegisterClass_TextAsset()
{
    RegisterInitializeClassCallback(TextAsset::GetClassIDStatic(), &TextAsset::RegisterClass, nullptr, nullptr, nullptr);
}
