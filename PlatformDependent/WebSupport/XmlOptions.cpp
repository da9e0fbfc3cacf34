#include "PlatformDependent/WebSupport/XmlOptions.h"
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <tinyxml.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include "PlatformDependent/WebSupport/Base64.h"
#include "Runtime/Misc/UTF8.h"
#include "Runtime/File/File.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const char kRootElement[] = "korvi_prefs";
    const char kPrefElement[] = "pref";
    const char kTemporarySuffix[] = ".tmp";
    const int kWrittenVersionMajor = 1;
    const int kWrittenVersionMinor = 1;
    // More than the longest step the reader takes over one character.
    const size_t kParsePadding = 8;

    void (*s_BeforeRenameHook)() = nullptr;

    const char* TypeName(int type)
    {
        switch (type)
        {
            case XmlOptions::kInt: return "int";
            case XmlOptions::kFloat: return "float";
            case XmlOptions::kString: return "string";
            default: return nullptr;
        }
    }

    std::string Escape(const std::string& text)
    {
        TIXML_STRING out;
        TiXmlBase::EncodeString(text, &out);
        return out;
    }

    // The stream form is independent of the process's locale.
    std::string FloatToText(float value)
    {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << value;
        return out.str();
    }

    bool TextToFloat(const char* text, float& value)
    {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> value;
        return !in.fail();
    }

    bool TextToInt(const char* text, int& value)
    {
        char* end = nullptr;
        errno = 0;
        const long parsed = strtol(text, &end, 10);
        if (end == text)
            return false;
        if (errno == ERANGE || parsed > INT_MAX)
            value = parsed < 0 ? INT_MIN : INT_MAX;
        else if (parsed < INT_MIN)
            value = INT_MIN;
        else
            value = static_cast<int>(parsed);
        return true;
    }

    bool WriteAll(int fd, const std::string& text)
    {
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t written = write(fd, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            done += static_cast<size_t>(written);
        }
        return true;
    }
}

void XmlOptions::SetInt(const std::string& key, int value)
{
    PrefValue& entry = m_Values[key];
    entry = PrefValue();
    entry.type = kInt;
    entry.intValue = value;
    m_Modified = true;
}

void XmlOptions::SetFloat(const std::string& key, float value)
{
    PrefValue& entry = m_Values[key];
    entry = PrefValue();
    entry.type = kFloat;
    entry.floatValue = value;
    m_Modified = true;
}

void XmlOptions::SetString(const std::string& key, const std::string& value)
{
    PrefValue& entry = m_Values[key];
    entry = PrefValue();
    entry.type = kString;
    entry.stringValue = value;
    m_Modified = true;
}

const XmlOptions::PrefValue* XmlOptions::Find(const std::string& key) const
{
    std::map<std::string, PrefValue>::const_iterator found = m_Values.find(key);
    return found != m_Values.end() ? &found->second : nullptr;
}

bool XmlOptions::DeleteValue(const std::string& key)
{
    if (m_Values.erase(key) == 0)
        return false;
    m_Modified = true;
    return true;
}

void XmlOptions::DeleteAll()
{
    if (m_Values.empty())
        return;
    m_Values.clear();
    m_Modified = true;
}

std::string XmlOptions::GetAsString() const
{
    std::string out;
    out += "<";
    out += kRootElement;
    out += " version_major=\"" + std::to_string(kWrittenVersionMajor) + "\" version_minor=\"" + std::to_string(kWrittenVersionMinor) + "\">\n";
    for (const auto& entry : m_Values)
    {
        const char* type = TypeName(entry.second.type);
        if (type == nullptr)
            continue;
        // A key that is no UTF-8 would make the whole file unreadable.
        if (!IsStringValidUTF8(entry.first.data(), static_cast<int>(entry.first.size())))
            continue;
        out += "\t<pref name=\"" + Escape(entry.first) + "\" type=\"" + type + "\">";
        switch (entry.second.type)
        {
            case kInt: out += std::to_string(entry.second.intValue); break;
            case kFloat: out += FloatToText(entry.second.floatValue); break;
            default:
                out += base64_encode(reinterpret_cast<const unsigned char*>(entry.second.stringValue.data()), entry.second.stringValue.size());
                break;
        }
        out += "</pref>\n";
    }
    out += "</";
    out += kRootElement;
    out += ">";
    return out;
}

bool XmlOptions::Save(const std::string& path) const
{
    // The old file stays whole until the new one is on the disk in full.
    const std::string temporary = path + kTemporarySuffix;
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        ErrorStringMsg("Unable to write player prefs to %s", path.c_str());
        return false;
    }
    const bool written = WriteAll(fd, GetAsString()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed)
    {
        unlink(temporary.c_str());
        ErrorStringMsg("Unable to write player prefs to %s", path.c_str());
        return false;
    }
    if (s_BeforeRenameHook != nullptr)
        s_BeforeRenameHook();
    if (rename(temporary.c_str(), path.c_str()) != 0)
    {
        unlink(temporary.c_str());
        ErrorStringMsg("Unable to write player prefs to %s", path.c_str());
        return false;
    }
    return true;
}

bool XmlOptions::Load(const std::string& path)
{
    core::string text;
    if (!ReadStringFromFile(&text, path.c_str()))
        return false;
    return LoadFromString(std::string(text.data(), text.size()));
}

bool XmlOptions::LoadFromString(const std::string& text)
{
    // The XML reader steps over a UTF-8 lead byte by the length the byte
    // announces, also at the very end of the text: without room after the
    // terminator a damaged file would be read past its end.
    std::string padded(text);
    padded.append(kParsePadding, '\0');
    TiXmlDocument document;
    document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error())
        return false;
    ProcessElements(document);
    return true;
}

void XmlOptions::ProcessElements(const TiXmlDocument& document)
{
    const TiXmlElement* root = document.FirstChildElement();
    if (root == nullptr)
        return;
    int major = 0;
    int minor = 0;
    if (root->Attribute("version_major") != nullptr)
        TextToInt(root->Attribute("version_major"), major);
    if (root->Attribute("version_minor") != nullptr)
        TextToInt(root->Attribute("version_minor"), minor);
    const bool base64Strings = major > 0 && minor > 0;
    // What the file holds is no change of the store.
    const bool wasModified = m_Modified;

    for (const TiXmlElement* element = root->FirstChildElement(kPrefElement); element != nullptr;
         element = element->NextSiblingElement(kPrefElement))
    {
        const char* name = element->Attribute("name");
        const char* type = element->Attribute("type");
        if (name == nullptr || type == nullptr || !IsStringValidUTF8(name, static_cast<int>(strlen(name))))
            continue;
        const char* text = element->GetText();
        if (strcasecmp(type, "int") == 0)
        {
            int value;
            if (text != nullptr && TextToInt(text, value))
                SetInt(name, value);
        }
        else if (strcasecmp(type, "float") == 0)
        {
            float value;
            if (text != nullptr && TextToFloat(text, value))
                SetFloat(name, value);
        }
        else if (strcasecmp(type, "string") == 0)
        {
            // An element without text is the empty string the writer wrote.
            const std::string value = text != nullptr ? text : "";
            SetString(name, base64Strings ? base64_decode(value) : value);
        }
    }
    m_Modified = wasModified;
}

void XmlOptions::SetBeforeRenameHookForTests(void (*hook)())
{
    s_BeforeRenameHook = hook;
}
