#pragma once
// Whether an input of a procedural material is currently visible: its
// visibleIf expression (infix, over the material's other inputs) is read
// token by token, converted to reverse Polish notation and evaluated. Any
// error makes the input visible. The expression is outside data: it is
// evaluated without recursion, on heap stacks no longer than its own token
// count, whatever its length.
//
// Keeps no state; runs on the caller's thread and only reads the material.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Runtime/Containers/KorviStr.h"

class ProceduralMaterial;
struct SubstanceInput;

namespace ProceduralVisibleIf
{
    enum NodeKind { kNodeBoolean = 0, kNodeFloat = 1, kNodeInput = 2, kNodeOperator = 3 };
    enum OperatorCode
    {
        kOr = 0, kAnd = 1, kEqual = 2, kNotEqual = 3, kGreater = 4, kGreaterEqual = 5, kLess = 6, kLessEqual = 7,
        kAdd = 8, kSubtract = 9, kMultiply = 10, kDivide = 11, kNegate = 12, kPlus = 13, kNot = 14,
        kOpenBracket = 15, kCloseBracket = 16, kOperatorCount = 17
    };
    // Component codes of input references: x, y, z, w.
    enum { kComponentX = 17, kComponentW = 20 };

    // One token or value. The payload is a union with a pointer member, so
    // an input reference keeps its whole address on 64-bit hosts.
    struct Node
    {
        int32_t kind = kNodeBoolean;
        int32_t code = 0;
        union
        {
            bool boolean;
            float number;
            const SubstanceInput* input;
        } payload = { false };
    };

    struct OperatorInfo
    {
        int precedence;
        int operands;  // 0 for brackets
    };
    const OperatorInfo& GetOperatorInfo(int code);

    enum TokenResult { kTokenRead = 0, kTokenEnd = 1, kTokenError = 2 };
    // Reads the token at position of text (length bytes) and advances past
    // it; logs the error when it reports one.
    TokenResult ReadVisibleIfToken(const ProceduralMaterial& material, const char* text, size_t length, size_t& position, Node& token);
    // The shunting-yard conversion; false (output empty) on an error.
    bool ConvertVisibleIfToRPN(const ProceduralMaterial& material, const KorviStr& expression, std::vector<Node>& output);
    // The value of an output queue; true on every error.
    bool EvaluateVisibleIfRPN(const std::vector<Node>& queue);
    float NodeToFloat(const Node& node);
    bool NodeToBool(const Node& node);
}

bool IsProceduralInputVisible(const ProceduralMaterial& material, const KorviStr& inputName);
