/*
 * Reads and replaces small files through POSIX descriptors, looping over partial transfers and
 * retrying interrupted calls.
 */
#include "Runtime/File/RegularFile.h"
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadRegularFile(const std::string& path, size_t maxBytes, std::string& content)
{
    // O_NONBLOCK keeps the open from waiting on a pipe; the type is checked afterwards on the
    // descriptor, so the file checked is the file read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) <= maxBytes;
    if (ok)
    {
        content.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < content.size())
        {
            const ssize_t n = read(fd, &content[done], content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file shrank after its size was taken; content is already resized
            // then, so use it only on true.
            if (n <= 0)
                ok = false;
            else
                done += static_cast<size_t>(n);
        }
    }
    close(fd);
    return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size)
{
    // The same folder keeps the rename within one file system, where it replaces the target in one
    // step.
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    bool ok = true;
    while (ok && done < size)
    {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Syncing before the rename keeps the final name from pointing at data not yet stored.
    ok = ok && fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}
