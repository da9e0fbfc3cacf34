/*
 * Receives a request's answer and turns its end into one notice to the listener, either complete
 * or aborted. The file variant must pass Initialize first, opens its file when the first bytes
 * come, and remembers a failed or short write until the next Initialize. When the request ends it
 * closes the file before the listener is told, so a listener may open or move it.
 */
#include "Runtime/CloudWebServices/RestDownloader.h"
#include "Runtime/Utilities/FileUtilities.h"
#include "Runtime/Utilities/PathNameUtility.h"
#include "Runtime/VirtualFileSystem/FileSystemTypes.h"

namespace KorviEngine { namespace CloudWebService {

// The file flags a downloaded file gets (the local file system accepts them
// without effect).
static const uint32_t kDownloadFileFlags = 10;

unsigned RestDownloader::OnReceiveData(const void*, unsigned size)
{
    return size;
}

void RestDownloader::OnReceiveContentLength(unsigned)
{
}

void RestDownloader::OnCompleteContent()
{
    m_Done = true;
    m_Aborted = false;
    // The listener comes last, so it already sees the final flags when it asks the downloader
    // about them.
    if (m_Listener != nullptr)
        m_Listener->OnRestDownloaderDone(*this);
}

void RestDownloader::OnAbort()
{
    m_Done = true;
    m_Aborted = true;
    if (m_Listener != nullptr)
        m_Listener->OnRestDownloaderDone(*this);
}

RestFileDownloader::RestFileDownloader(IRestDownloaderListener* listener)
    : RestDownloader(listener), m_Initialized(false), m_Open(false), m_Failed(false), m_ContentLength(0), m_BytesWritten(0)
{
}

RestFileDownloader::~RestFileDownloader()
{
    CloseFile();
}

void RestFileDownloader::CloseFile()
{
    if (m_Open)
        m_Accessor.Close();
    m_Open = false;
}

// Starts a new download on the same object: the byte count and failure mark are reset, while the
// done flags stay until ClearDone.
bool RestFileDownloader::Initialize(const KorviStr& path)
{
    CloseFile();
    m_BytesWritten = 0;
    m_Failed = false;
    m_Path = path;
    const core::string target(path.c_str(), path.size());
    const core::string parent = DeleteLastPathNameComponent(target);
    // A path without a folder part has an empty parent, and then there is no directory to make.
    m_Initialized = (parent.empty() || CreateDirectoryRecursive(parent)) && CreateAsFileIfNotExists(target);
    if (m_Initialized)
        m_Entry.Set(target.c_str());
    return m_Initialized;
}

unsigned RestFileDownloader::OnReceiveData(const void* data, unsigned size)
{
    if (!m_Initialized || m_Failed)
        return 0;
    if (!m_Open)
    {
        m_Entry.SetFlags(kDownloadFileFlags, kDownloadFileFlags);
        if (!m_Accessor.Open(m_Entry, kWritePermission))
        {
            m_Failed = true;
            return 0;
        }
        m_Open = true;
    }
    uint64_t written = 0;
    const bool wrote = m_Accessor.Write(size, data, &written);
    // Bytes that did not go into the file leave it incomplete for good.
    if (!wrote || written < size)
        m_Failed = true;
    if (!wrote)
        return 0;
    // A short write still counts: with 4096 bytes offered and 1000 written, 1000 is added and
    // returned, and later calls return 0 because m_Failed is set.
    m_BytesWritten += static_cast<unsigned>(written);
    return static_cast<unsigned>(written);
}

void RestFileDownloader::OnCompleteContent()
{
    if (m_Initialized)
        CloseFile();
    // An answer that is not in the file whole is no download: the listener
    // hears an abort, not a success.
    if (!m_Initialized || m_Failed)
        RestDownloader::OnAbort();
    else
        RestDownloader::OnCompleteContent();
}

void RestFileDownloader::OnAbort()
{
    if (m_Initialized)
        CloseFile();
    RestDownloader::OnAbort();
}

}} // namespace KorviEngine::CloudWebService
