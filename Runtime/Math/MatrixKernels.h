#pragma once
// 4x4 matrix copy, transpose and products (column-major Matrix4x4f). The _NEON
// names run NEON code on ARM and a portable form with bit-identical results
// elsewhere; the REF forms are the plain references beside them.
class Matrix4x4f;

void _CopyMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination);
// Reads the whole source before writing: source and destination may be the same.
void _TransposeMatrix4x4_NEON(const Matrix4x4f* source, Matrix4x4f* destination);
// result = a * b; reads a and b before writing, so result may be a or b.
void _MultiplyMatrices4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result);
// result[i] = a[i] * b[i].
void _MultiplyMatrixArray4x4_NEON(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count);
// result[i] = base * (a[i] * b[i]).
void _MultiplyMatrixArrayWithBase4x4_NEON(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count);

void TransposeMatrix4x4REF(const Matrix4x4f* source, Matrix4x4f* destination);
// result(r, c) = sum over k of a(r, k) b(k, c); result may be a or b.
void MultiplyMatrices4x4REF(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result);
void MultiplyMatrixArray4x4REF(const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count);
// result[i] = (base * a[i]) * b[i].
void MultiplyMatrixArrayWithBase4x4REF(const Matrix4x4f* base, const Matrix4x4f* a, const Matrix4x4f* b, Matrix4x4f* result, int count);
