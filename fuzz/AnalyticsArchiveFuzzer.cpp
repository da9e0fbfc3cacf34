// The analytics code's readers of outside data: session folders read back
// by SessionContainer::Restore (events, session header and group files, in
// pieces of a small buffer), response-header text through
// WWWRestClient::ParseHTTPHeaderString, and JSON text through
// JsonDocument::Parse (and the one-pass check of restored texts, which must
// accept nothing the full reader refuses). A restored folder that holds
// JSON texts (the dispatcher posts no other) must give blocks that are
// JSON (its texts go into requests as they are); a parsed
// document must write
// text that parses again (numbers may move by a last digit: the parser's
// fast number path is not exact); a header name holds no lower-case letter
// and no line break.
//
// Input: byte 0 picks the reader (mod 3). Session folders: byte 1 is the
// read buffer's size - 1, the rest is the "e" file, then the "s" file, then
// the "g" file, separated by 0x1E bytes. Header text: the header lines, then
// (after a 0x1E) the request's error text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>
#include "Runtime/CloudWebServices/JsonDocument.h"
#include "Runtime/CloudWebServices/JsonTextCheck.h"
#include "Runtime/CloudWebServices/SessionContainer.h"
#include "Runtime/CloudWebServices/WWWRestClient.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "fuzz/FuzzSupport.h"

using namespace KorviEngine::CloudWebService;

namespace
{
    const char kFolderName[] = "1700000000.0000abcd";
    const char kSeparator = '\x1e';

    const std::string& BaseFolder()
    {
        static std::string s_Folder;
        if (s_Folder.empty())
        {
            char path[64];
            snprintf(path, sizeof(path), "/tmp/korvi-fuzz-analytics-%d", static_cast<int>(getpid()));
            s_Folder = path;
            atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(s_Folder, ignored);
            });
        }
        return s_Folder;
    }

    void WriteFile(const std::string& path, const std::string& content)
    {
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr)
            return;
        fwrite(content.data(), 1, content.size(), file);
        fclose(file);
    }

    bool ParsesAsJson(const KorviStr& text)
    {
        JsonDocument document;
        return document.Parse(text);
    }

    void SessionFolder(const std::string& input)
    {
        if (input.empty())
            return;
        const size_t bufferSize = static_cast<unsigned char>(input[0]) + 1u;
        const std::string rest = input.substr(1);
        const size_t first = rest.find(kSeparator);
        const size_t second = first == std::string::npos ? std::string::npos : rest.find(kSeparator, first + 1);
        const std::string events = rest.substr(0, first);
        const std::string session = first == std::string::npos ? "" : rest.substr(first + 1, second - first - 1);
        const std::string group = second == std::string::npos ? "" : rest.substr(second + 1);
        const std::string folder = BaseFolder() + "/" + kFolderName;
        CreateDirectoryRecursive(folder.c_str());
        WriteFile(folder + "/e", events);
        WriteFile(folder + "/s", session);
        if (!group.empty())
            WriteFile(folder + "/g", group);
        else
            unlink((folder + "/g").c_str());

        SessionContainer container;
        container.SetBasePath(KorviStr(BaseFolder().c_str()));
        std::vector<char> buffer(bufferSize);
        if (container.Restore(KorviStr(kFolderName), buffer.data(), buffer.size()))
        {
            KorviStr block;
            unsigned flagged = 0;
            // Only a folder that holds JSON throughout is ever posted (its
            // blocks or its deletion report).
            const bool json = container.HoldsJsonTexts();
            container.GetJsonArrayDataBlock(container.GetEventCount() + 1, KorviStr("h"), KorviStr("e"), block, &flagged);
            if (container.GetEventCount() > 0 && json && !ParsesAsJson(block))
                __builtin_trap();
            if (flagged > container.GetEventCount())
                __builtin_trap();
            container.GetDeleteErrorJsonDataBlock(KorviStr("h"), KorviStr("e"), block);
            if (json && !ParsesAsJson(block))
                __builtin_trap();
            container.GetJsonDataBlock(container.GetEventCount(), KorviStr("h"), block, nullptr);
        }
        if (!container.DeleteArchive(KorviStr(kFolderName)))
            __builtin_trap();
    }

    void HeaderText(const std::string& input)
    {
        const size_t separator = input.find(kSeparator);
        const std::string headers = input.substr(0, separator);
        const std::string error = separator == std::string::npos ? "" : input.substr(separator + 1);
        WWWRestHeaderMap parsed;
        WWWRestClient::ParseHTTPHeaderString(headers, separator == std::string::npos ? nullptr : error.c_str(), parsed);
        for (const auto& header : parsed)
            for (char c : header.first)
                if ((c >= 'a' && c <= 'z') || c == '\n')
                    __builtin_trap();
    }

    void JsonText(const std::string& input)
    {
        // The one-pass check of restored texts accepts only what the full
        // reader accepts.
        JsonTextChecker checker;
        if (IsPlainJsonValue(input.c_str(), input.size()) && !checker.IsOneValueByReader(input.c_str(), input.size()))
            __builtin_trap();
        JsonDocument document;
        if (!document.Parse(KorviStr(input)))
            return;
        KorviStr written;
        document.ToJsonString(written);
        JsonDocument again;
        if (!again.Parse(written))
            __builtin_trap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzQuietLog();
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3)
    {
        case 0: SessionFolder(input); break;
        case 1: HeaderText(input); break;
        default: JsonText(input); break;
    }
    return 0;
}
