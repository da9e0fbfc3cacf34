#pragma once
// An asset holding the text or the bytes of an imported text file; also the
// base of script assets (MonoScript) and of the shader classes.
//
// Once the script runtime exists, text set through SetScript is always valid
// UTF-8 (scripts read it as a managed string); bytes set with skipTextCheck,
// or before the runtime is up, are kept unchanged.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Core/Containers/String.h"

class TextAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS(TextAsset, NamedObject, 49, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    TextAsset(const MemLabelId& label, ObjectCreationMode mode);
    ~TextAsset() override;

    // Not valid UTF-8 while the runtime exists: every byte of 0x7F and above
    // is dropped. Always true.
    virtual bool SetScript(const core::string& text, bool skipTextCheck);
    bool SetScript(const core::string& text) { return SetScript(text, false); }
    void SetScriptDontDirty(const core::string& text) { m_Script = text; }
    const core::string& GetScript() const { return m_Script; }
    // A plain text asset names no script class.
    virtual const core::string& GetScriptClassName() const;
    const core::string& GetPathName() const { return m_PathName; }
    void SetPathName(const core::string& path) { m_PathName = path; }

protected:
    core::string m_PathName;
    core::string m_Script;
};
