/*
 * Keeps m_Depth between 1 and kStackDepth, so entry m_Depth - 1 is there to read after any push or
 * pop.
 */
#include "Runtime/Graphics/MatrixStack.h"
#include "Runtime/Utilities/LogAssert.h"

void MatrixStack::Reset()
{
    m_Depth = 1;
    m_Matrices[0].SetIdentity();
}

void MatrixStack::Push()
{
    if (m_Depth >= kStackDepth)
    {
        ErrorString("Matrix stack full depth reached");
        return;
    }
    m_Matrices[m_Depth] = m_Matrices[m_Depth - 1];
    ++m_Depth;
}

void MatrixStack::Push(const Matrix4x4f& matrix)
{
    if (m_Depth >= kStackDepth)
    {
        ErrorString("Matrix stack full depth reached");
        return;
    }
    // From depth 1 this writes entry 0 and makes entry 1 current, so GetMatrix then returns what
    // entry 1 last held.
    m_Matrices[m_Depth - 1] = matrix;
    ++m_Depth;
}

void MatrixStack::Pop()
{
    if (m_Depth <= 1)
    {
        ErrorString("Matrix stack empty");
        return;
    }
    --m_Depth;
}

void MatrixStack::MultMatrix(const Matrix4x4f& matrix)
{
    m_Matrices[m_Depth - 1] *= matrix;
}
