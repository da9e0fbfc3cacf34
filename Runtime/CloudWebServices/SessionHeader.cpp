/*
 * Saves a header text as the exact bytes of one file and reads it back all or nothing.
 */
#include "Runtime/CloudWebServices/SessionHeader.h"
#include "Runtime/VirtualFileSystem/FileAccessor.h"

namespace KorviEngine { namespace CloudWebService {

bool SessionHeader::SaveToFile(FileAccessor& file) const
{
    uint64_t written = 0;
    return file.ReplaceContents(m_Text.size(), m_Text.data(), &written) && !m_Text.empty();
}

bool SessionHeader::RestoreFromFile(FileAccessor& file)
{
    m_Text.clear();
    const uint64_t size = file.OpenFileSize();
    if (size == 0 || size > kMaxFileBytes)
        return false;
    m_Text.resize(static_cast<size_t>(size));
    uint64_t read = 0;
    // A short read fails too, since the text already has its full size and its tail would be zero
    // bytes.
    if (!file.Read(0, size, &m_Text[0], &read) || read != size)
    {
        m_Text.clear();
        return false;
    }
    return true;
}

}} // namespace KorviEngine::CloudWebService
