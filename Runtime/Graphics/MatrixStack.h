#pragma once
// The fixed-depth matrix stack of immediate-mode drawing: 16 entries, the
// current matrix on top. Overflow and underflow log an error and change
// nothing. Single-threaded (the device front end's thread).
#include "Runtime/Math/Matrix4x4.h"

class MatrixStack
{
public:
    enum { kStackDepth = 16 };

    MatrixStack() { Reset(); }
    void Reset();
    // The top entry copied into a new top.
    void Push();
    // matrix becomes the current entry, then a new top (keeping what it
    // held) is pushed: Pop then GetMatrix gives matrix back.
    void Push(const Matrix4x4f& matrix);
    void Pop();
    void SetMatrix(const Matrix4x4f& matrix) { m_Matrices[m_Depth - 1] = matrix; }
    void SetCurrentIdentity() { m_Matrices[m_Depth - 1].SetIdentity(); }
    // current = current x matrix.
    void MultMatrix(const Matrix4x4f& matrix);
    const Matrix4x4f& GetMatrix() const { return m_Matrices[m_Depth - 1]; }
    const Matrix4x4f& GetMatrix4x4f(int index) const { return m_Matrices[index]; }
    int GetDepth() const { return m_Depth; }

private:
    Matrix4x4f m_Matrices[kStackDepth];
    int m_Depth;
};
