#pragma once
// The layout of a vertex as a map key: the eight channel descriptions of
// vertex data (stream, byte offset, component format and dimension, 0 when
// absent), 32 bytes ordered bytewise. Defined with the vertex data.
#include "Runtime/Graphics/Mesh/VertexData.h"
