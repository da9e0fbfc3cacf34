// korvi-toolpeer: a development tool for the demo run.
//   korvi-toolpeer --log <file> [--files <folder>] [--port <p>] [--seconds <s>]
// Listens on 127.0.0.1 (port 54999 by default, where a development build in
// connect mode looks for its tool), prints "korvi-toolpeer: listening" once it
// does, accepts the player, appends every forwarded log line (message 100) to
// the log file, stores transferred files (message 200) in the files folder
// under their base name, and ends when the player closes the connection
// (after its quit message, 301, what it still logs is kept), or the time runs
// out (exit 1 then).
//   --profile <frames>: asks the player to profile (33, mode 3) once it is
//   connected, reads every frame it sends (32) as the frame stream (version
//   word, marker names, trailer), prints "korvi-toolpeer: <n> profiler frames"
//   after that many and asks it to stop (33, mode 0).
//   --frame-debugger: then (or at once without --profile) freezes the player
//   with the frame debugger (203: enable), reads the frame's event list
//   (204, type 5), selects the last event, reads its details (type 6),
//   prints "korvi-toolpeer: frame debugger listed <m> events, the last a
//   draw of <shader>" and lets the player go on (203: disable).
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
    const uint16_t kProfileDataMessage = 32;
    const uint16_t kProfileEnableMessage = 33;
    const uint32_t kFrameStreamVersion = 0x20140736;
    const uint32_t kFrameStreamTrailer = 0xAFAFAFAF;
    const uint16_t kFrameDebuggerCommand = 203;
    const uint16_t kFrameDebuggerReply = 204;
    const int kFrameDebuggerVersion = 4;

    // Reads the player's little-endian words and length-prefixed strings,
    // every read checked against the payload.
    struct Reader
    {
        const std::string& bytes;
        size_t at = 0;
        bool ok = true;
        int32_t Int()
        {
            if (at + 4 > bytes.size())
            {
                ok = false;
                return 0;
            }
            int32_t value;
            memcpy(&value, bytes.data() + at, 4);
            at += 4;
            return value;
        }
        std::string String()
        {
            const int32_t length = Int();
            if (!ok || length < 0 || static_cast<size_t>(length) > bytes.size() - at)
            {
                ok = false;
                return std::string();
            }
            std::string text = bytes.substr(at, static_cast<size_t>(length));
            at += static_cast<size_t>(length);
            return text;
        }
        void Align() { at = (at + 3) & ~size_t(3); }
    };

    std::string Word(uint32_t value)
    {
        const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
        return std::string(bytes, 4);
    }

    // A frame as the player streams it: little-endian words from the
    // version word to the trailer, with the main thread's name among the
    // NUL-padded names between.
    bool IsProfilerFrame(const std::string& payload)
    {
        if (payload.size() < 12 || payload.size() % 4 != 0)
            return false;
        uint32_t first = 0, second = 0, last = 0;
        memcpy(&first, payload.data(), 4);
        memcpy(&second, payload.data() + 4, 4);
        memcpy(&last, payload.data() + payload.size() - 4, 4);
        const bool versioned = first == kFrameStreamVersion || second == kFrameStreamVersion;
        return versioned && last == kFrameStreamTrailer && payload.find(std::string("Main Thread\0", 12)) != std::string::npos;
    }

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
    int profileFrames = 0;
    bool frameDebugger = false;
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--frame-debugger") == 0)
        {
            frameDebugger = true;
            for (int j = i; j + 1 < argc; j++)
                argv[j] = argv[j + 1];
            argc--;
            break;
        }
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
        else if (strcmp(argv[i], "--profile") == 0)
            profileFrames = atoi(argv[i + 1]);
    }
    if (logPath.empty() || port <= 0 || port > 65535)
    {
        fprintf(stderr, "usage: korvi-toolpeer --log <file> [--files <folder>] [--port <p>] [--seconds <s>] [--profile <frames>] [--frame-debugger]\n");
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
    int frames = 0, damagedFrames = 0;
    // The frame debugger: 0 not started, 1 waiting for the list, 2 for the
    // details, 3 done, -1 refused.
    int debuggerState = 0, listedEvents = 0;
    auto startFrameDebugger = [&] {
        if (frameDebugger && debuggerState == 0)
        {
            peer.SendMessage(kFrameDebuggerCommand, Word(kFrameDebuggerVersion) + Word(0));
            debuggerState = 1;
        }
    };
    if (profileFrames > 0)
        peer.SendMessage(kProfileEnableMessage, Word(3));
    else
        startFrameDebugger();
    FakeEditorPeer::Message message;
    while (remainingMs() > 0 && peer.Receive(message, remainingMs()))
    {
        if (message.id == kProfileDataMessage && profileFrames > 0 && frames < profileFrames)
        {
            if (!IsProfilerFrame(message.payload))
                damagedFrames++;
            else if (++frames == profileFrames)
            {
                peer.SendMessage(kProfileEnableMessage, Word(0));
                printf("korvi-toolpeer: %d profiler frames\n", frames);
                fflush(stdout);
                startFrameDebugger();
            }
        }
        else if (message.id == kFrameDebuggerReply && (debuggerState == 1 || debuggerState == 2))
        {
            Reader reader{message.payload};
            const int version = reader.Int();
            const int type = reader.Int();
            if (type == 7)
            {
                printf("korvi-toolpeer: the frame debugger was refused (version %d): %s\n", version, reader.String().c_str());
                debuggerState = -1;
            }
            else if (type == 5 && debuggerState == 1)
            {
                reader.Int();  // events hash
                reader.Int();  // limit
                reader.Int();  // events of the frame
                const int count = reader.Int();
                for (int i = 0; i < count && reader.ok; i++)
                {
                    reader.String();
                    reader.Int();
                }
                if (reader.ok && count > 0)
                {
                    listedEvents = count;
                    // Selects the last event; its details come with the next frame.
                    peer.SendMessage(kFrameDebuggerCommand, Word(kFrameDebuggerVersion) + Word(2) + Word(static_cast<uint32_t>(count)));
                    debuggerState = 2;
                }
            }
            else if (type == 6 && debuggerState == 2)
            {
                reader.String();  // render target
                const std::string shader = reader.String();
                reader.Align();
                const int eventIndex = reader.Int();
                if (reader.ok && eventIndex == listedEvents - 1)
                {
                    printf("korvi-toolpeer: frame debugger listed %d events, the last a draw of %s\n", listedEvents, shader.c_str());
                    fflush(stdout);
                    peer.SendMessage(kFrameDebuggerCommand, Word(kFrameDebuggerVersion) + Word(1));
                    debuggerState = 3;
                }
            }
        }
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
    if (damagedFrames > 0)
        printf("korvi-toolpeer: %d profiler frames did not read as frames\n", damagedFrames);
    if (profileFrames > 0 && frames < profileFrames)
        printf("korvi-toolpeer: only %d of %d profiler frames\n", frames, profileFrames);
    const bool profiled = profileFrames == 0 || (frames == profileFrames && damagedFrames == 0);
    if (frameDebugger && debuggerState != 3)
        printf("korvi-toolpeer: the frame debugger did not finish (state %d)\n", debuggerState);
    const bool debugged = !frameDebugger || debuggerState == 3;
    return remainingMs() > 0 && profiled && debugged ? 0 : 1;
}
