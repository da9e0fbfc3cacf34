#pragma once
// One header text of a session container (its session header or its group
// key), stored as a file of its own with no terminator.
#include "Runtime/Containers/KorviStr.h"

class FileAccessor;

namespace KorviEngine { namespace CloudWebService {

class SessionHeader
{
public:
    // Header files larger than this are damaged, not read.
    enum { kMaxFileBytes = 1 << 20 };

    const KorviStr& GetText() const { return m_Text; }
    void SetText(const KorviStr& text) { m_Text = text; }
    bool IsEmpty() const { return m_Text.empty(); }
    void Reset() { m_Text.clear(); }

    // Makes the file hold exactly the text (an empty text empties it);
    // false when nothing was written (an empty text or a failed write).
    bool SaveToFile(FileAccessor& file) const;
    // The whole file; false (and an empty text) for an empty, unreadable or
    // oversized file.
    bool RestoreFromFile(FileAccessor& file);

private:
    KorviStr m_Text;
};

}} // namespace KorviEngine::CloudWebService
