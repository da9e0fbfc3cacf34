#pragma once
// Triangles from GLU's tessellator for the same contours: the oracle of the
// tessellation tests and the baseline of the benchmarks (host only; the
// player never links GLU). Vertices are the input points plus GLU's own
// crossing points; triangles index them.
#include <GL/glu.h>
#include <vector>

struct GluTriangulation
{
    std::vector<double> vertices; // x, y, z per vertex
    std::vector<int> triangles;
    bool failed = false;

    // contours: x, y pairs; rule: GLU_TESS_WINDING_*.
    void Run(const std::vector<std::vector<float>>& contours, GLenum rule)
    {
        size_t total = 0;
        for (const auto& c : contours)
            total += c.size() / 2;
        // Crossing points are appended: room for them keeps the pointers
        // handed to GLU valid.
        vertices.reserve(3 * (total * 4 + 64));
        vertices.clear();
        triangles.clear();
        m_Indices.clear();
        GLUtesselator* tess = gluNewTess();
        gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void (*)()>(&Vertex));
        gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<void (*)()>(&EdgeFlag));
        gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void (*)()>(&Combine));
        gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void (*)()>(&Error));
        gluTessProperty(tess, GLU_TESS_WINDING_RULE, rule);
        gluTessNormal(tess, 0, 0, 1);
        m_Indices.reserve(total + 64);
        for (size_t i = 0; i < total; ++i)
            m_Indices.push_back(int(i));
        gluTessBeginPolygon(tess, this);
        size_t base = 0;
        for (const auto& c : contours)
        {
            gluTessBeginContour(tess);
            for (size_t i = 0; i + 1 < c.size(); i += 2)
            {
                vertices.push_back(c[i]);
                vertices.push_back(c[i + 1]);
                vertices.push_back(0.0);
            }
            for (size_t i = 0; i + 1 < c.size(); i += 2)
            {
                const size_t v = base + i / 2;
                gluTessVertex(tess, &vertices[3 * v], &m_Indices[v]);
            }
            base += c.size() / 2;
            gluTessEndContour(tess);
        }
        gluTessEndPolygon(tess);
        gluDeleteTess(tess);
    }

private:
    static void Vertex(void* data, void* self)
    {
        static_cast<GluTriangulation*>(self)->triangles.push_back(*static_cast<int*>(data));
    }
    // Registering an edge-flag callback makes GLU emit plain triangles.
    static void EdgeFlag(GLboolean, void*) {}
    static void Combine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* self)
    {
        GluTriangulation* t = static_cast<GluTriangulation*>(self);
        const int index = int(t->vertices.size() / 3);
        if (t->vertices.size() + 3 > t->vertices.capacity() || t->m_Indices.size() + 1 > t->m_Indices.capacity())
        {
            t->failed = true;
            *out = &t->m_Indices[0];
            return;
        }
        t->vertices.push_back(coords[0]);
        t->vertices.push_back(coords[1]);
        t->vertices.push_back(coords[2]);
        t->m_Indices.push_back(index);
        *out = &t->m_Indices.back();
    }
    static void Error(GLenum, void* self) { static_cast<GluTriangulation*>(self)->failed = true; }

    std::vector<int> m_Indices;
};
