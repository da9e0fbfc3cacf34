#include "PlatformDependent/WebSupport/XmlOptions.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>
#include <tinyxml.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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
    const char kRefusedSuffix[] = ".refused";

    bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // Whether no element of the text lies deeper than limit, counted
    // without parsing: the XML reader recurses once per level, so a deep
    // file would overflow the stack (and its time grows with the square of
    // the depth). Comments, CDATA, declarations and end tags are stepped
    // over; a start tag ends at the first '>' outside a quoted attribute
    // value, and one that ends in "/>" is empty. Text cut off inside a
    // construct passes: the reader refuses it on its own.
    bool NestingWithin(const std::string& text, int limit)
    {
        const size_t n = text.size();
        int depth = 0;
        size_t i = 0;
        while ((i = text.find('<', i)) != std::string::npos)
        {
            const char* skipTo = nullptr;
            if (text.compare(i, 4, "<!--") == 0)
                skipTo = "-->";
            else if (text.compare(i, 9, "<![CDATA[") == 0)
                skipTo = "]]>";
            else if (i + 1 < n && (text[i + 1] == '!' || text[i + 1] == '?' || text[i + 1] == '/'))
            {
                if (text[i + 1] == '/' && depth > 0)
                    depth--;
                skipTo = ">";
            }
            if (skipTo != nullptr)
            {
                const size_t end = text.find(skipTo, i + 2);
                if (end == std::string::npos)
                    return true;
                i = end + strlen(skipTo);
                continue;
            }
            // A start tag: a quote opens a value only right after '=' (and
            // spaces), as the reader takes it; elsewhere it is a plain character.
            size_t j = i + 1;
            char quote = 0;
            char lastNonSpace = 0;
            for (; j < n; j++)
            {
                const char c = text[j];
                if (quote != 0)
                {
                    if (c == quote)
                    {
                        quote = 0;
                        lastNonSpace = c;
                    }
                    continue;
                }
                if ((c == '"' || c == '\'') && lastNonSpace == '=')
                    quote = c;
                else if (c == '>')
                    break;
                if (!IsSpace(c))
                    lastNonSpace = c;
            }
            if (j >= n)
                return true;
            if (text[j - 1] != '/' && ++depth > limit)
                return false;
            i = j + 1;
        }
        return true;
    }

    // Null when the text may go to the XML reader, else why not.
    const char* RefusalReason(size_t size, const std::string* text)
    {
        if (size > XmlOptions::kMaxFileSize)
            return "it is larger than a preferences file can be";
        if (text != nullptr && !NestingWithin(*text, XmlOptions::kMaxNesting))
            return "its elements are nested deeper than a preferences file has them";
        return nullptr;
    }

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

    bool TextToFloat(const char* text, float& value)
    {
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        in >> value;
        if (!in.fail())
            return true;
        // The stream writes infinities and NaN as words it does not read.
        const bool negative = text[0] == '-';
        const char* word = text[0] == '-' || text[0] == '+' ? text + 1 : text;
        if (strcasecmp(word, "inf") == 0 || strcasecmp(word, "infinity") == 0)
            value = std::numeric_limits<float>::infinity();
        else if (strcasecmp(word, "nan") == 0)
            value = std::numeric_limits<float>::quiet_NaN();
        else
            return false;
        value = negative ? -value : value;
        return true;
    }

    // The stream form, independent of the process's locale. Six significant
    // digits lose part of many floats (123456789 came back as 123457000),
    // so the digits grow until the text reads back as the same float; nine
    // always do. Values six digits hold are written as they always were.
    std::string FloatToText(float value)
    {
        const int kShortestDigits = 6;
        const int kExactDigits = std::numeric_limits<float>::max_digits10;
        std::string text;
        for (int digits = kShortestDigits; digits <= kExactDigits; digits++)
        {
            std::ostringstream out;
            out.imbue(std::locale::classic());
            out.precision(digits);
            out << value;
            text = out.str();
            float back;
            if (TextToFloat(text.c_str(), back) && back == value)
                break;
        }
        return text;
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
    struct stat info;
    const char* reason = nullptr;
    std::string text;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        reason = RefusalReason(static_cast<uint64_t>(info.st_size), nullptr);
    if (reason == nullptr)
    {
        core::string read;
        if (!ReadStringFromFile(&read, path.c_str()))
            return false;
        text.assign(read.data(), read.size());
        reason = RefusalReason(text.size(), &text);
    }
    if (reason == nullptr)
        return LoadFromString(text);
    // The store keeps what it holds. The file is moved aside rather than
    // left to the next save, which would replace it with only the values
    // set since: the user's preferences stay on the disk.
    const std::string aside = path + kRefusedSuffix;
    if (rename(path.c_str(), aside.c_str()) == 0)
        ErrorStringMsg("Player prefs %s were not read: %s; the file is kept as %s", path.c_str(), reason, aside.c_str());
    else
        ErrorStringMsg("Player prefs %s were not read: %s", path.c_str(), reason);
    return false;
}

bool XmlOptions::LoadFromString(const std::string& text)
{
    if (RefusalReason(text.size(), &text) != nullptr)
        return false;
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
