#pragma once
// What receives the answer of a REST request. A RestDownloader discards the
// bytes and only tells its listener that the request ended (done, or done and
// aborted); a RestFileDownloader writes them into a file. One thread (the one
// that polls the client) calls every operation.
#include "Runtime/Containers/KorviStr.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/FileSystemEntry.h"

namespace KorviEngine { namespace CloudWebService {

class RestDownloader;

class IRestDownloaderListener
{
public:
    virtual void OnRestDownloaderDone(RestDownloader& downloader) = 0;
    virtual ~IRestDownloaderListener() {}
};

class RestDownloader
{
public:
    explicit RestDownloader(IRestDownloaderListener* listener = nullptr) : m_Done(false), m_Aborted(false), m_Listener(listener) {}
    virtual ~RestDownloader() {}

    // Returns the number of bytes taken.
    virtual unsigned OnReceiveData(const void* data, unsigned size);
    virtual void OnReceiveContentLength(unsigned length);
    // Done; the listener is told.
    virtual void OnCompleteContent();
    // Done and aborted; the listener is told.
    virtual void OnAbort();
    virtual bool IsDone() const { return m_Done; }
    virtual bool IsAborted() const { return m_Aborted; }
    virtual void ClearDone() { m_Done = false; m_Aborted = false; }

    void SetListener(IRestDownloaderListener* listener) { m_Listener = listener; }

protected:
    bool m_Done;
    bool m_Aborted;
    IRestDownloaderListener* m_Listener;
};

class RestFileDownloader : public RestDownloader
{
public:
    explicit RestFileDownloader(IRestDownloaderListener* listener = nullptr);
    ~RestFileDownloader() override;

    // Closes a file still open, makes the parent folders and the file; true
    // when both worked.
    bool Initialize(const KorviStr& path);
    // Opens the file at the first bytes; after a failed open every call
    // takes nothing.
    unsigned OnReceiveData(const void* data, unsigned size) override;
    void OnReceiveContentLength(unsigned length) override { m_ContentLength = length; }
    // Done; aborted when the answer could not be stored whole (never
    // initialised, the file not opened, a write that fell short).
    void OnCompleteContent() override;
    void OnAbort() override;

    unsigned GetContentLength() const { return m_ContentLength; }
    unsigned GetBytesWritten() const { return m_BytesWritten; }

private:
    void CloseFile();

    KorviStr m_Path;
    FileSystemEntry m_Entry;
    FileAccessor m_Accessor;
    bool m_Initialized;
    bool m_Open;
    bool m_Failed;
    unsigned m_ContentLength;
    unsigned m_BytesWritten;
};

}} // namespace KorviEngine::CloudWebService
