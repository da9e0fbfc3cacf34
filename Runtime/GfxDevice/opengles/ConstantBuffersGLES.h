#pragma once
// Shader constants that live in uniform blocks. Each constant buffer is
// identified by the pair (property-name index, size in bytes) and has a CPU
// shadow that parameter application writes into value by value; before a
// draw the dirty shadows are uploaded whole into pooled GL uniform buffers
// and bound where the active program asked.
//
// Keys are the pair itself, not a packed word, so no name index or size can
// make two buffers share an entry; every write into a shadow is bounded by
// that shadow's size. An entry is addressed by its index, stable until
// Clear. Render (GL-owning) thread only.
#include <cstdint>
#include <cstddef>
#include <vector>

class DataBufferGLES;

// Where values of uniform blocks go: the device's constant buffers.
class ConstantBufferTargetGLES
{
public:
    virtual ~ConstantBufferTargetGLES() {}
    virtual void ResetBinds() = 0;
    // Binds the buffer of that name and size at the binding point; its handle, or -1 for none.
    virtual int FindAndBindCB(int nameIndex, int bindIndex, int size) = 0;
    // Stores size bytes at offset in the buffer's shadow (the caller keeps
    // them inside the buffer) and marks it for upload.
    // False when nothing was stored (the value does not fit).
    virtual bool SetCBConstant(int buffer, int offset, const void* data, int size) = 0;
    // Uploads the buffers written since the last upload.
    virtual void UpdateBuffers() {}
};
class ConstantBuffersGLES : public ConstantBufferTargetGLES
{
public:
    struct ConstBufferKey
    {
        int nameIndex;
        int size;
        bool operator==(const ConstBufferKey& o) const { return nameIndex == o.nameIndex && size == o.size; }
    };
    struct ConstBuffer
    {
        uint8_t* data = nullptr;
        DataBufferGLES* buffer = nullptr;
        int16_t bindIndex = -1;
        uint8_t dirty = 0;
    };

    ConstantBuffersGLES() {}
    ~ConstantBuffersGLES() override { Clear(); }
    ConstantBuffersGLES(const ConstantBuffersGLES&) = delete;
    ConstantBuffersGLES& operator=(const ConstantBuffersGLES&) = delete;

    // Copies size bytes into the entry of (nameIndex, size), making it (zeros
    // or the data) when missing. Null data on an existing entry changes
    // nothing. A negative size is refused.
    void UpdateCB(int nameIndex, int size, const void* data);
    // The entry's index or -1; a bindPoint of 0 or more becomes its binding.
    int FindAndBindCB(int nameIndex, int bindPoint, int size) override;
    void ResetBinds() override;
    // Stores size bytes at offset into the shadow of entry index when they
    // differ; the entry becomes dirty only then. Index -1 stores nothing.
    // False (nothing stored) when the value does not fit the shadow.
    bool SetCBConstant(int index, int offset, const void* data, int size) override;
    // Uploads dirty shadows and binds every bound entry.
    void UpdateBuffers() override;
    // Records that the bound entries' buffers are read by this frame.
    void RecordRender();
    void Clear();

    size_t GetCount() const { return m_Keys.size(); }
    const ConstBufferKey& GetKey(int index) const { return m_Keys[index]; }
    const ConstBuffer& GetBuffer(int index) const { return m_Buffers[index]; }

private:
    int Find(int nameIndex, int size) const;

    std::vector<ConstBufferKey> m_Keys;
    std::vector<ConstBuffer> m_Buffers;
};
