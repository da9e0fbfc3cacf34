/*
 * Forwards the script API's preference calls to the PlayerPrefs store, with script strings
 * converted by Text on the way in. When KORVI_WITHOUT_WEBSUPPORT is defined, the same functions
 * compile as stubs with no store behind them, so callers need no condition of their own. No
 * function here writes to its exception record.
 */
#include "Runtime/Export/PlayerPrefsBindings.h"
#if !defined(KORVI_WITHOUT_WEBSUPPORT)
#include "Runtime/Misc/PlayerPrefs.h"
#endif

namespace
{
    // Because null turns into empty text, a null key and an empty key address the same entry.
    // AsUTF8 must not be reached for a null string, hence the test first.
    std::string Text(const ICallString& text) { return text.IsNull() ? std::string() : text.AsUTF8().str(); }
}

namespace PlayerPrefsBindings
{
#if !defined(KORVI_WITHOUT_WEBSUPPORT)
    bool TrySetInt(ICallString key, int value, ScriptingExceptionRecord&)
    {
        PlayerPrefs::SetInt(Text(key), value);
        // The answer is fixed and does not depend on the store.
        return true;
    }

    bool TrySetFloat(ICallString key, float value, ScriptingExceptionRecord&)
    {
        PlayerPrefs::SetFloat(Text(key), value);
        return true;
    }

    bool TrySetSetString(ICallString key, ICallString value, ScriptingExceptionRecord&)
    {
        PlayerPrefs::SetString(Text(key), Text(value));
        return true;
    }

    int GetInt(ICallString key, int defaultValue, ScriptingExceptionRecord&) { return PlayerPrefs::GetInt(Text(key), defaultValue); }

    float GetFloat(ICallString key, float defaultValue, ScriptingExceptionRecord&) { return PlayerPrefs::GetFloat(Text(key), defaultValue); }

    ScriptingStringPtr GetString(ICallString key, ICallString defaultValue, ScriptingExceptionRecord&)
    {
        // The temporaries made by Text live until the end of this statement, so the default text
        // stays valid while the script string is made.
        return scripting_string_new(PlayerPrefs::GetString(Text(key), Text(defaultValue)).c_str());
    }

    bool HasKey(ICallString key, ScriptingExceptionRecord&) { return PlayerPrefs::HasKey(Text(key)); }

    void DeleteKey(ICallString key, ScriptingExceptionRecord&) { PlayerPrefs::DeleteKey(Text(key)); }

    void DeleteAll(ScriptingExceptionRecord&) { PlayerPrefs::DeleteAll(); }

    void Save(ScriptingExceptionRecord&) { PlayerPrefs::Sync(); }
#else
    bool TrySetInt(ICallString, int, ScriptingExceptionRecord&) { return true; }
    bool TrySetFloat(ICallString, float, ScriptingExceptionRecord&) { return true; }
    bool TrySetSetString(ICallString, ICallString, ScriptingExceptionRecord&) { return true; }
    int GetInt(ICallString, int defaultValue, ScriptingExceptionRecord&) { return defaultValue; }
    float GetFloat(ICallString, float defaultValue, ScriptingExceptionRecord&) { return defaultValue; }
    ScriptingStringPtr GetString(ICallString, ICallString defaultValue, ScriptingExceptionRecord&)
    {
        // A null default comes back as an empty string object, not as null, because Text has
        // already converted it.
        return scripting_string_new(Text(defaultValue).c_str());
    }
    bool HasKey(ICallString, ScriptingExceptionRecord&) { return false; }
    void DeleteKey(ICallString, ScriptingExceptionRecord&) {}
    void DeleteAll(ScriptingExceptionRecord&) {}
    void Save(ScriptingExceptionRecord&) {}
#endif
}
