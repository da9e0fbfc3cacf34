#pragma once
// The immediate-mode drawer every device owns: vertices given one by one are
// gathered and drawn in batches.
class DrawImmediate
{
public:
    // Forgets what it knows of the device state (buffers bound, declarations).
    void Invalidate() { m_InvalidateCount++; }
    int GetInvalidateCount() const { return m_InvalidateCount; }

private:
    int m_InvalidateCount = 0;
};
