// korvi-toolpeer: a development tool for the demo run.
//   korvi-toolpeer --log <file> [--files <folder>] [--port <p>] [--seconds <s>]
// Listens on 127.0.0.1 (port 54999 by default, where a development build in
// connect mode looks for its tool), prints "korvi-toolpeer: listening" once it
// does, accepts the player, appends every forwarded log line (message 100) to
// the log file, stores transferred files (message 200) in the files folder
// under their base name, and ends when the player closes the connection
// (after its quit message, 301, what it still logs is kept), or the time runs
// out (exit 1 then).
#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "Testing/FakeEditorPeer.h"

namespace
{
    const uint16_t kLogMessage = 100;
    const uint16_t kFileMessage = 200;
    const uint16_t kQuitMessage = 301;

    uint32_t ReadU32(const std::string& bytes, size_t at)
    {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) | static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    }

    // The payload is the player's: every length is checked against it, and
    // only the base name of the path is used.
    bool StoreFile(const std::string& payload, const std::string& folder)
    {
        if (payload.size() < 4)
            return false;
        const uint32_t pathLength = ReadU32(payload, 0);
        if (pathLength > payload.size() - 4 || payload.size() - 4 - pathLength < 4)
            return false;
        std::string path = payload.substr(4, pathLength);
        const uint32_t contentLength = ReadU32(payload, 4 + pathLength);
        if (contentLength != payload.size() - 8 - pathLength)
            return false;
        const size_t slash = path.find_last_of('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..")
            name = "unnamed";
        FILE* file = fopen((folder + "/" + name).c_str(), "wb");
        if (file == nullptr)
            return false;
        fwrite(payload.data() + 8 + pathLength, 1, contentLength, file);
        fclose(file);
        printf("korvi-toolpeer: file %s, %u bytes\n", name.c_str(), contentLength);
        return true;
    }
}

int main(int argc, char** argv)
{
    std::string logPath, filesFolder;
    int port = 54999;
    int seconds = 120;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (strcmp(argv[i], "--log") == 0)
            logPath = argv[i + 1];
        else if (strcmp(argv[i], "--files") == 0)
            filesFolder = argv[i + 1];
        else if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atoi(argv[i + 1]);
    }
    if (logPath.empty() || port <= 0 || port > 65535)
    {
        fprintf(stderr, "usage: korvi-toolpeer --log <file> [--files <folder>] [--port <p>] [--seconds <s>]\n");
        return 2;
    }
    FILE* log = fopen(logPath.c_str(), "w");
    if (log == nullptr)
    {
        fprintf(stderr, "korvi-toolpeer: cannot write %s\n", logPath.c_str());
        return 2;
    }
    if (!filesFolder.empty())
        mkdir(filesFolder.c_str(), 0755);

    FakeEditorPeer peer;
    if (!peer.Listen(static_cast<uint16_t>(port)))
    {
        fprintf(stderr, "korvi-toolpeer: cannot listen on 127.0.0.1:%d\n", port);
        return 2;
    }
    printf("korvi-toolpeer: listening on 127.0.0.1:%d\n", port);
    fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto remainingMs = [&] {
        return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
    };
    if (!peer.Accept(remainingMs()))
    {
        fprintf(stderr, "korvi-toolpeer: no player connected\n");
        return 1;
    }
    printf("korvi-toolpeer: player connected\n");
    fflush(stdout);
    int lines = 0;
    FakeEditorPeer::Message message;
    while (remainingMs() > 0 && peer.Receive(message, remainingMs()))
    {
        if (message.id == kLogMessage)
        {
            fwrite(message.payload.data(), 1, message.payload.size(), log);
            if (message.payload.empty() || message.payload.back() != '\n')
                fputc('\n', log);
            lines++;
        }
        else if (message.id == kFileMessage && !filesFolder.empty())
            StoreFile(message.payload, filesFolder);
        else if (message.id == kQuitMessage)
            printf("korvi-toolpeer: the player quits\n");
    }
    fclose(log);
    printf("korvi-toolpeer: %d log lines\n", lines);
    return remainingMs() > 0 ? 0 : 1;
}
