/*
 * Appends each new vector to the sheet's value buffer at once while its name and descriptor wait
 * in m_Queue, then merges those into arrays grouped by type. A descriptor carries the value's byte
 * offset, so the merge rearranges only names and descriptors and leaves the buffer alone.
 * m_TypeStart marks where each type's range begins and ends; queued entries lie outside those
 * ranges until FlushQueue rebuilds it.
 */
#include "Runtime/Shaders/DynamicPropertySheet.h"
#include "Runtime/Math/ColorSpaceConversion.h"

void DynamicPropertySheet::SetVectorQueued(Prismel::FastPropertyName name, const Vector4f& value, SetFlags flags)
{
    if (!(flags & kSetFlagNoLookup))
    {
        const int index = FindPropertyIndex(name, kPropertyVector);
        if (index >= 0)
        {
            if (flags & kSetFlagSRGB)
                m_Descs[index] |= kDescSRGB;
            StoreVector(index, value);
            return;
        }
    }
    if (!CanAppendValue(name))
        return;
    // Read before the buffer grows, so it names the first of the 16 new bytes: with 32 bytes in
    // use, the value fills bytes 32 to 47.
    const uint32_t offset = static_cast<uint32_t>(m_ValueBuffer.size());
    QueueItem item = { kPropertyVector, name, offset | ((flags & kSetFlagSRGB) ? static_cast<uint32_t>(kDescSRGB) : 0u) };
    m_Queue.push_back(item);
    m_ValueBuffer.resize_uninitialized(m_ValueBuffer.size() + 16);
    Vector4f v = value;
    if ((flags & kSetFlagSRGB) && GetActiveColorSpace() == 1)
    {
        v.x = GammaToLinearSpace(v.x);
        v.y = GammaToLinearSpace(v.y);
        v.z = GammaToLinearSpace(v.z);
    }
    ValueAt<Vector4f>(static_cast<int>(offset)) = v;
}

bool DynamicPropertySheet::HasQueuedProperty(Prismel::FastPropertyName name, PropertyType type) const
{
    for (const QueueItem& item : m_Queue)
        if (item.type == type && item.name == name)
            return true;
    return false;
}

void DynamicPropertySheet::FlushQueue()
{
    if (m_Queue.empty())
        return;
    // Only floats, vectors and matrices are ever queued.
    int queued[kPropertyTypeCount] = {};
    for (const QueueItem& item : m_Queue)
        queued[item.type]++;

    const int oldCount = GetPropertyCount();
    const int newCount = oldCount + static_cast<int>(m_Queue.size());
    m_Names.resize_uninitialized(newCount);
    m_Descs.resize_uninitialized(newCount);

    int newStart[kPropertyTypeCount + 1];
    int insertAt[kPropertyTypeCount] = {};
    int position = 0;
    // Each type's new range is its old entries followed by its queued ones. If the first two types
    // hold 3 and 2 entries with one queued for each, newStart is 0 and 4, insertAt is 3 and 6, and
    // the next range starts at 7.
    for (int t = 0; t < kPropertyTypeCount; t++)
    {
        newStart[t] = position;
        position += m_TypeStart[t + 1] - m_TypeStart[t];
        insertAt[t] = position;
        position += queued[t];
    }
    newStart[kPropertyTypeCount] = position;

    // Move ranges up from the last type down, each from its highest index,
    // so nothing is overwritten before it has moved.
    for (int t = kPropertyTypeCount - 1; t >= 0; t--)
    {
        const int length = m_TypeStart[t + 1] - m_TypeStart[t];
        const int shift = newStart[t] - m_TypeStart[t];
        if (length == 0 || shift == 0)
            continue;
        for (int i = length - 1; i >= 0; i--)
        {
            m_Names[newStart[t] + i] = m_Names[m_TypeStart[t] + i];
            m_Descs[newStart[t] + i] = m_Descs[m_TypeStart[t] + i];
        }
    }
    // The moves above read the old starts, so these are replaced only afterwards.
    for (int t = 0; t <= kPropertyTypeCount; t++)
        m_TypeStart[t] = newStart[t];
    // Entries of one type keep the order in which they were queued.
    for (const QueueItem& item : m_Queue)
    {
        m_Names[insertAt[item.type]] = item.name;
        m_Descs[insertAt[item.type]] = item.desc;
        insertAt[item.type]++;
    }
    m_Queue.resize_uninitialized(0);
}

void DynamicPropertySheet::Clear(bool keepMemory)
{
    ShaderPropertySheet::Clear(keepMemory);
    if (keepMemory)
        m_Queue.resize_uninitialized(0);
    else
        m_Queue.clear();
}
