#pragma once
// The player-preferences store: string keys with an integer, float or
// string value, kept in memory in key order and written to and read from one
// XML file. PlayerPrefs is the engine-facing front; this class owns the data
// and the file format.
//
// The file, UTF-8, one line per entry:
//   <korvi_prefs version_major="1" version_minor="1">
//   \t<pref name="KEY" type="int|float|string">VALUE</pref>
//   </korvi_prefs>
// Keys are XML-escaped; strings are stored in Base64 (plain text in files of
// version 0), floats as a standard stream writes them. Keys that are no
// UTF-8 are neither read nor written: one of them would make the whole file
// unreadable.
//
// Reading overwrites the keys found in the file and keeps the others; a
// missing or unparsable file changes nothing. A file larger than
// kMaxFileSize or with elements nested deeper than kMaxNesting is refused
// before the XML reader sees it (that reader recurses per level): it changes
// nothing either, is logged in one line and moved aside to "<path>.refused"
// so that the next save cannot destroy what it holds. Saving replaces the file whole
// or not at all (a temporary file is written, synced and renamed).
//
// Not thread-safe: PlayerPrefs serialises the calls.
#include <cstddef>
#include <map>
#include <string>

class TiXmlDocument;

class XmlOptions
{
public:
    // The format is flat (root, entries); a little room for other writers.
    static const int kMaxNesting = 8;
    // Far above any real preferences file, small enough for a TV's memory
    // with the reader's own overhead.
    static const size_t kMaxFileSize = 8 * 1024 * 1024;

    enum PrefType
    {
        kInvalid = 0,
        kInt = 1,
        kFloat = 2,
        kString = 3
    };

    struct PrefValue
    {
        int type = kInvalid;
        std::string stringValue;
        int intValue = 0;
        float floatValue = 0.0f;
    };

    void SetInt(const std::string& key, int value);
    void SetFloat(const std::string& key, float value);
    void SetString(const std::string& key, const std::string& value);
    // Null when the key is absent.
    const PrefValue* Find(const std::string& key) const;
    bool DeleteValue(const std::string& key);
    void DeleteAll();

    // Set by every change; nothing clears it.
    bool GetModified() const { return m_Modified; }

    std::string GetAsString() const;
    // False when the file could not be written whole; the old file then stays.
    bool Save(const std::string& path) const;
    // False when the file is missing or no XML; the store is unchanged then.
    bool Load(const std::string& path);
    bool LoadFromString(const std::string& text);
    void ProcessElements(const TiXmlDocument& document);

    // Test hook: runs between the synced temporary file and the rename.
    static void SetBeforeRenameHookForTests(void (*hook)());

private:
    std::map<std::string, PrefValue> m_Values;
    bool m_Modified = false;
};
