/*
 * Supplies the parts of a download that do not depend on its transport: creation with the request
 * headers, the error text, and the recognition of an archive in the arriving bytes.
 * FeedKorviWebStream waits for a signature and, for an archive, publishes a KorviWebStream through
 * an atomic pointer. From then on that stream answers whether the download is done and cached, and
 * its failure becomes the error text when no other is set. ExtractAssetBundle takes the bundle
 * from the same stream, or from the cached download.
 */
#include "Runtime/Export/WWW/WWW.h"
#include <cstring>
#include "PlatformDependent/WebSupport/KorviWebStream.h"
#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/Export/WWW/WWWAudio.h"
#include "Runtime/Export/WWW/WWWCurl.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Misc/WWWCached.h"
#include "Runtime/VirtualFileSystem/ArchiveFileSystem/ArchiveStorageHeader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"
#include "Runtime/VirtualFileSystem/MemoryFileSystem/MemoryFile.h"

const char* const WWW::kEngineVersion = "5.4.5p5";

WWW* WWW::Create(const char* url, const char* postData, int postLength, const WWWHeaders& headers, bool cached, const Hash128& hash,
                 uint32_t crc)
{
    // A copy, so the caller's map stays as it was. The assignment below replaces a version header
    // the caller may have put in under the same key.
    WWWHeaders sent = headers;
    // Case-sensitive on purpose: "http" also covers "https"; other schemes
    // (and an upper-case "HTTP") are sent without the version.
    if (url != nullptr && strlen(url) > 3 && strncmp(url, "http", 4) == 0)
        sent["X-Korvi-Version"] = kEngineVersion;
    return new WWWCurl(url != nullptr ? url : "", postData, postLength, sent, cached, hash, crc);
}

void WWW::Destroy(WWW* www, bool cancel)
{
    if (www == nullptr)
        return;
    // Cancelling comes first because Release may destroy the object. When someone else still holds
    // a reference, the object lives on but its transfer has been told to stop.
    if (cancel)
        www->Cancel();
    www->Release();
}

WWW::WWW(bool cached, const Hash128& hash, uint32_t crc)
    : m_KorviWebStream(nullptr), m_ArchiveTestDone(false), m_BytesFed(0), m_AudioClip(nullptr), m_Cached(cached), m_Hash(hash),
      m_CRC(crc), m_ThreadPriority(kNormalPriority)
{
    // From now on there are downloads the audio module may make clips of.
    InstallWWWAudioCalls();
}

WWW::~WWW()
{
    // Gives back the reference taken with Retain in FeedKorviWebStream.
    if (KorviWebStream* stream = m_KorviWebStream.load(std::memory_order_acquire))
        stream->Release();
}

bool WWW::IsDone() const
{
    // With a stream, the arrival of the last byte is not enough: the stream must have finished its
    // own work on the data as well.
    if (KorviWebStream* stream = GetKorviWebStream())
        return stream->IsFinished();
    return IsDownloadingDone();
}

bool WWW::IsCached() const
{
    if (KorviWebStream* stream = GetKorviWebStream())
        return stream->IsCached();
    return m_Cached;
}

const char* WWW::GetError()
{
    return GetCachedErrorString();
}

void WWW::SetError(const std::string& error)
{
    Mutex::AutoLock lock(m_ErrorMutex);
    m_Error = error;
}

const char* WWW::GetCachedErrorString()
{
    Mutex::AutoLock lock(m_ErrorMutex);
    // An error set explicitly wins over the stream's. The stream's text is stored in m_Error
    // because the caller gets a pointer into that string, which holds until the string is changed
    // again.
    if (!m_Error.empty())
        return m_Error.c_str();
    KorviWebStream* stream = GetKorviWebStream();
    if (stream != nullptr && stream->HasFailed())
    {
        m_Error = stream->GetErrorText() + " URL: " + GetUrl();
        return m_Error.c_str();
    }
    return nullptr;
}

std::string WWW::GetResponseHeaders()
{
    return m_ResponseHeaders;
}

void WWW::SetThreadPriority(ThreadPriority priority)
{
    // Storing the value serves a stream that is made later; one that already exists has to be told
    // directly.
    m_ThreadPriority = priority;
    if (KorviWebStream* stream = GetKorviWebStream())
        stream->SetDecompressionPriority(priority);
}

uint64_t WWW::GetEstimatedDownloadSize() const
{
    KorviWebStream* stream = GetKorviWebStream();
    return stream != nullptr ? stream->GetEstimatedDownloadSize() : 0;
}

void WWW::FeedKorviWebStream(bool final)
{
    if (!m_ArchiveTestDone)
    {
        LockPartialData();
        const uint32_t size = GetPartialSize();
        // Without any bytes the test stays incomplete, so an empty download waits for more data or
        // for the final call, which settles it as no archive.
        ArchiveStorageHeader::SignatureTest test = ArchiveStorageHeader::kSignatureIncomplete;
        if (size != 0)
        {
            FileSystemEntry entry = MemoryFile::CreateFileSystemEntry(kMemTempAlloc, kReadPermission,
                                                                      const_cast<uint8_t*>(GetPartialData()), size, false);
            FileAccessor accessor;
            if (accessor.Open(entry, kReadPermission) && accessor.Seek(0, kBeginning))
                test = ArchiveStorageHeader::TestArchiveSignature(accessor);
            accessor.Close();
        }
        UnlockPartialData();
        // A server may send the first bytes in as small pieces as it likes:
        // the test waits until the signature is in (or the download ended).
        if (test == ArchiveStorageHeader::kSignatureIncomplete && !final)
            return;
        if (test == ArchiveStorageHeader::kSignatureArchive)
        {
            // The list keeps its own reference until the stream completes.
            KorviWebStream* created = new KorviWebStream(GetUrl(), m_Hash, m_CRC, m_Cached);
            created->SetDecompressionPriority(m_ThreadPriority);
            created->Retain();
            // Published last, after the priority and the extra reference are set: the release
            // store pairs with the acquire load in GetKorviWebStream, so a reader on another
            // thread never sees a half-prepared stream.
            m_KorviWebStream.store(created, std::memory_order_release);
        }
        m_ArchiveTestDone = true;
    }
    KorviWebStream* stream = GetKorviWebStream();
    if (stream == nullptr)
        return;
    LockPartialData();
    const uint64_t received = GetPartialSize();
    // With 100 bytes fed before and 250 received, this passes the 150 bytes from offset 100. The
    // first feed after the archive test starts at 0, so the bytes used for the test reach the
    // stream too.
    stream->FeedDownloadData(GetPartialData() + m_BytesFed, static_cast<int>(received - m_BytesFed), final);
    m_BytesFed = received;
    UnlockPartialData();
}

// ---- URL text ----

namespace
{
    int WWWHexDigitValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
}

std::string DecodeEscapedURL(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int high = WWWHexDigitValue(text[i + 1]);
            const int low = WWWHexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                result += static_cast<char>(high * 16 + low);
                // Together with the loop's own step this passes the whole escape: "a%20b" gives 2
                // * 16 + 0 = 32, a space, and goes on at "b". Decoded bytes are not looked at
                // again, so "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

// ---- Bundles of downloads ----

AssetBundle* ExtractAssetBundle(WWW& download)
{
    if (!download.HasDownloadedOrMayBlock())
        return nullptr;
    // Reached only when the download is complete or is able to wait, as checked above.
    download.BlockUntilDone();
    if (download.GetType() == WWW::kTypeCached)
        return static_cast<WWWCached&>(download).GetAssetBundle();
    KorviWebStream* stream = download.GetKorviWebStream();
    if (stream == nullptr)
        return nullptr;
    const int instanceID = stream->GetAssetBundleInstanceId();
    return dynamic_pptr_cast<AssetBundle*>(Object::IDToPointer(instanceID));
}
