#pragma once
// Primitive game objects as scripts and tools make them: a mesh filter with
// a built-in mesh, the fitting collider and a mesh renderer with the default
// diffuse material. Main thread only.
class GameObject;

enum PrimitiveType
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5
};

// Null (and nothing created) for a type outside 0..5.
GameObject* CreatePrimitive(int type);
GameObject* CreatePrimitive(const char* name, int type);
