/*
 * Decides whether a procedural input is shown, by evaluating the condition text stored with it.
 * IsProceduralInputVisible finds the input, ConvertVisibleIfToRPN pulls tokens from
 * ReadVisibleIfToken and reorders them into postfix form with an operator stack, and
 * EvaluateVisibleIfRPN runs that queue on a value stack. Nodes for inputs keep a pointer to the
 * material's own record and are read only during evaluation, so the material's inputs must stay in
 * place between the two steps. A condition that cannot be parsed or evaluated leaves the input
 * visible.
 */
#include "Runtime/Graphics/Substance/ProceduralVisibleIfEvaluator.h"
#include <cstdlib>
#include <cstring>
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Utilities/LogAssert.h"

namespace ProceduralVisibleIf
{
    namespace
    {
        // Indexed by operator code, so the rows must stay in the order of the enum. The first
        // number is the precedence, where a higher one binds tighter; the second is how many
        // values the evaluator pops.
        const OperatorInfo kOperators[kOperatorCount] = {
            { 0, 2 }, { 1, 2 }, { 2, 2 }, { 2, 2 }, { 3, 2 }, { 3, 2 }, { 3, 2 }, { 3, 2 }, { 4, 2 },
            { 4, 2 }, { 5, 2 }, { 5, 2 }, { 6, 1 }, { 6, 1 }, { 6, 1 }, { 7, 0 }, { 7, 0 },
        };
        enum { kMaxNameLength = 127 };

        // Compared by hand, so the result does not depend on the C locale and a negative char
        // value does no harm.
        bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
        bool IsNameChar(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
        }

        Node MakeOperator(int code)
        {
            Node node;
            node.kind = kNodeOperator;
            node.code = code;
            return node;
        }
        // The kind tells which payload member was written, so a reader must look at the kind
        // before touching the payload.
        Node MakeBoolean(bool value)
        {
            Node node;
            node.kind = kNodeBoolean;
            node.payload.boolean = value;
            return node;
        }
        Node MakeFloat(float value)
        {
            Node node;
            node.kind = kNodeFloat;
            node.payload.number = value;
            return node;
        }

        // What follows the white space at at: a reference of the dotted or
        // the bracketed form; the name's span and the end of the reference.
        bool ReadInputReference(const char* text, size_t length, size_t at, size_t& nameBegin, size_t& nameLength, size_t& end)
        {
            static const char kPrefix[] = "input";
            const size_t prefixLength = sizeof(kPrefix) - 1;
            // Asks for one character beyond the prefix, so that text[p] below is still inside the
            // text. The subtraction relies on at not being past length.
            if (length - at < prefixLength + 1 || memcmp(text + at, kPrefix, prefixLength) != 0)
                return false;
            size_t p = at + prefixLength;
            const bool bracketed = text[p] == '[';
            if (!bracketed && text[p] != '.')
                return false;
            p++;
            if (bracketed)
            {
                if (p >= length || text[p] != '"')
                    return false;
                p++;
            }
            nameBegin = p;
            // The length cap also ends the scan. A bracketed name longer than 127 characters then
            // stops on a name character and fails the test for the closing quote.
            while (p < length && p - nameBegin < kMaxNameLength && IsNameChar(text[p]))
                p++;
            nameLength = p - nameBegin;
            if (nameLength == 0)
                return false;
            if (bracketed)
            {
                // Both closing characters are needed, so the position after p is tested against
                // the length before either is read.
                if (p + 1 >= length || text[p] != '"' || text[p + 1] != ']')
                    return false;
                p += 2;
            }
            // The end lies after the name, or after the closing quote and bracket. It is written
            // only on success, while nameBegin may already have changed on a failure, so callers
            // must go by the result.
            end = p;
            return true;
        }

        // Expects a code that takes two operands, which the evaluator has established from the
        // table.
        void PushOperatorValue(std::vector<Node>& values, const Node& left, const Node& right, int code)
        {
            // The logical operators take their operands as booleans and are settled first. Both
            // sides were already evaluated when they were pushed, so nothing in the expression is
            // skipped by a short circuit.
            switch (code)
            {
                case kOr: values.push_back(MakeBoolean(NodeToBool(left) || NodeToBool(right))); return;
                case kAnd: values.push_back(MakeBoolean(NodeToBool(left) && NodeToBool(right))); return;
                default: break;
            }
            // All other operators work on floats, where a boolean counts as 1 or 0, so true == 1
            // holds.
            const float a = NodeToFloat(left);
            const float b = NodeToFloat(right);
            switch (code)
            {
                case kEqual: values.push_back(MakeBoolean(a == b)); return;
                case kNotEqual: values.push_back(MakeBoolean(a != b)); return;
                case kGreater: values.push_back(MakeBoolean(a > b)); return;
                case kGreaterEqual: values.push_back(MakeBoolean(a >= b)); return;
                case kLess: values.push_back(MakeBoolean(a < b)); return;
                case kLessEqual: values.push_back(MakeBoolean(a <= b)); return;
                case kAdd: values.push_back(MakeFloat(a + b)); return;
                case kSubtract: values.push_back(MakeFloat(a - b)); return;
                case kMultiply: values.push_back(MakeFloat(a * b)); return;
                // Division is the one code left here. A zero divisor is not caught: 1 / 0 gives
                // infinity, which counts as true when it is the final result.
                default: values.push_back(MakeFloat(a / b)); return;
            }
        }
    }

    const OperatorInfo& GetOperatorInfo(int code)
    {
        // A code outside the table gets the row of the opening bracket, so a lookup never reads
        // past the array.
        return kOperators[code >= 0 && code < kOperatorCount ? code : kOpenBracket];
    }

    TokenResult ReadVisibleIfToken(const ProceduralMaterial& material, const char* text, size_t length, size_t& position, Node& token)
    {
        // Work is done on a copy. The caller's position moves only when a token was read, so after
        // an error it still marks where the failed token began.
        size_t at = position;
        while (at < length && IsSpace(text[at]))
            at++;
        if (at >= length)
            return kTokenEnd;
        const char c = text[at];
        // A sign is always a token of its own and never the start of a number, or "2-1" would read
        // as 2 followed by -1 with no operator between them. Whether it is unary is decided by the
        // converter, which knows the token before it.
        if (c == '+' || c == '-')
        {
            token = MakeOperator(c == '+' ? kAdd : kSubtract);
            position = at + 1;
            return kTokenRead;
        }
        // A number as the C library reads one; the text ends with its
        // terminator, so the conversion stops inside it.
        if ((c >= '0' && c <= '9') || c == '.' || c == 'i' || c == 'I' || c == 'n' || c == 'N')
        {
            // The letters i and n are let in for "inf" and "nan". The word "input" starts with i
            // as well, but strtof converts nothing there and leaves end at the start, so the code
            // goes on to the tests below.
            char* end = nullptr;
            const float value = strtof(text + at, &end);
            if (end != text + at && size_t(end - text) <= length)
            {
                token = MakeFloat(value);
                position = size_t(end - text);
                return kTokenRead;
            }
        }
        // Pairs are tried before single characters; otherwise ">=" would be read as ">" and "!="
        // as "!". A lone "=", "|" or "&" matches neither table.
        if (at + 1 < length)
        {
            static const struct { char first, second; int code; } kPairs[] = {
                { '|', '|', kOr }, { '&', '&', kAnd }, { '=', '=', kEqual }, { '!', '=', kNotEqual }, { '>', '=', kGreaterEqual }, { '<', '=', kLessEqual },
            };
            for (const auto& pair : kPairs)
                if (c == pair.first && text[at + 1] == pair.second)
                {
                    token = MakeOperator(pair.code);
                    position = at + 2;
                    return kTokenRead;
                }
        }
        // Round and square brackets share the same codes, so either kind can close the other. The
        // square bracket inside an input reference does not get here, because the reference is
        // read as a whole from its first letter.
        static const struct { char text; int code; } kSingles[] = {
            { '>', kGreater }, { '<', kLess }, { '*', kMultiply }, { '/', kDivide }, { '(', kOpenBracket }, { '[', kOpenBracket },
            { ')', kCloseBracket }, { ']', kCloseBracket }, { '!', kNot },
        };
        for (const auto& single : kSingles)
            if (c == single.text)
            {
                token = MakeOperator(single.code);
                position = at + 1;
                return kTokenRead;
            }
        size_t nameBegin = 0, nameLength = 0, end = 0;
        if (ReadInputReference(text, length, at, nameBegin, nameLength, end))
        {
            const KorviStr name(text + nameBegin, nameLength);
            const SubstanceInput* input = material.FindSubstanceInput(name);
            // A reference to an unknown input counts as true and is not an error, so the rest of
            // the condition still decides: with no input named gone, input.gone && false is false.
            if (input == nullptr)
            {
                token = MakeBoolean(true);
                position = end;
                return kTokenRead;
            }
            token.kind = kNodeInput;
            // Without a suffix the first component is used, which is also the value of a scalar
            // input.
            token.code = kComponentX;
            token.payload.input = input;
            if (end + 1 < length && text[end] == '.' && (text[end + 1] == 'x' || text[end + 1] == 'y' || text[end + 1] == 'z' || text[end + 1] == 'w'))
            {
                const char letter = text[end + 1];
                // In the character set w comes right before x, so letter - 'x' would give -1 for
                // it. The letters x, y and z follow one another and give 0, 1 and 2.
                token.code = letter == 'w' ? kComponentW : kComponentX + (letter - 'x');
                end += 2;
                // A component the input does not have fails the whole condition; evaluating it
                // would read a value that does not belong to the input.
                if (token.code - 16 > GetSubstanceInputComponentCount(input->internalType))
                {
                    ErrorStringMsg("ProceduralInput VisibleIf evaluator error: component %c does not exist for input %s.", letter, name.c_str());
                    return kTokenError;
                }
            }
            position = end;
            return kTokenRead;
        }
        if (length - at >= 4 && memcmp(text + at, "true", 4) == 0)
        {
            token = MakeBoolean(true);
            position = at + 4;
            return kTokenRead;
        }
        if (length - at >= 5 && memcmp(text + at, "false", 5) == 0)
        {
            token = MakeBoolean(false);
            position = at + 5;
            return kTokenRead;
        }
        // Prints from the start of the failed token, including the white space before it, and at
        // most 2048 characters so that a long condition cannot flood the log.
        ErrorStringMsg("ProceduralInput VisibleIf evaluator error: unrecognized token at the end of the visibleIf expression: %.*s",
            int(std::min<size_t>(length - position, 2048)), text + position);
        return kTokenError;
    }

    bool ConvertVisibleIfToRPN(const ProceduralMaterial& material, const KorviStr& expression, std::vector<Node>& output)
    {
        // Cleared here and again on each failure, because the caller recognizes a failed
        // conversion by the empty queue.
        output.clear();
        std::vector<Node> operators;
        const char* text = expression.c_str();
        const size_t length = expression.size();
        size_t position = 0;
        // Starting as if after an opening bracket makes a sign at the very beginning unary.
        Node previous = MakeOperator(kOpenBracket);
        for (;;)
        {
            Node token;
            const TokenResult result = ReadVisibleIfToken(material, text, length, position, token);
            if (result == kTokenEnd)
                break;
            if (result == kTokenError)
            {
                output.clear();
                return false;
            }
            // A sign is unary after any operator other than a closing bracket. In "2 - -3" the
            // first minus follows a number and subtracts, and the second follows an operator and
            // negates, giving 2 3 negate subtract = 5. In "(1) - 2" it follows a closing bracket
            // and subtracts.
            if (token.kind == kNodeOperator && (token.code == kSubtract || token.code == kAdd) && previous.kind == kNodeOperator &&
                previous.code <= kOpenBracket)
                token.code = token.code == kSubtract ? kNegate : kPlus;
            previous = token;
            if (token.kind != kNodeOperator)
                output.push_back(token);
            else if (token.code == kOpenBracket)
                operators.push_back(token);
            else if (token.code == kCloseBracket)
            {
                // Operators go to the output until the matching opening bracket turns up, and that
                // bracket is dropped. Running out of operators first means there was no opening
                // bracket.
                bool matched = false;
                while (!operators.empty())
                {
                    const Node top = operators.back();
                    operators.pop_back();
                    if (top.code == kOpenBracket)
                    {
                        matched = true;
                        break;
                    }
                    output.push_back(top);
                }
                if (!matched)
                {
                    ErrorString("ProceduralInput VisibleIf evaluator error: mismatched parentheses.");
                    output.clear();
                    return false;
                }
            }
            else
            {
                const int precedence = GetOperatorInfo(token.code).precedence;
                // Operators of equal precedence are moved out too, which makes them group from the
                // left: "8 - 3 - 2" becomes 8 3 - 2 - and gives 3. Comparing with > would give 8 -
                // (3 - 2) = 7. An opening bracket stops the loop, so nothing inside a group
                // reaches operators outside it.
                while (!operators.empty() && operators.back().code != kOpenBracket &&
                       GetOperatorInfo(operators.back().code).precedence >= precedence)
                {
                    output.push_back(operators.back());
                    operators.pop_back();
                }
                operators.push_back(token);
            }
        }
        // What is left is already ordered, with the tightest operator on top. An opening bracket
        // that was never closed goes out as well, and the evaluator then rejects its code.
        while (!operators.empty())
        {
            output.push_back(operators.back());
            operators.pop_back();
        }
        return true;
    }

    bool EvaluateVisibleIfRPN(const std::vector<Node>& queue)
    {
        std::vector<Node> values;
        // Each node adds at most one value, so the stack never outgrows the queue.
        values.reserve(queue.size());
        for (const Node& node : queue)
        {
            if (node.kind == kNodeBoolean || node.kind == kNodeFloat)
            {
                values.push_back(node);
                continue;
            }
            if (node.kind == kNodeInput)
            {
                // Input nodes turn into plain values here, so the conversion functions below
                // should never meet one. The current value is read, not the one at conversion
                // time.
                const SubstanceInput& input = *node.payload.input;
                if (input.type == kSubstanceInputTypeBoolean)
                    values.push_back(MakeBoolean(input.value.scalar[0] != 0.0f));
                else
                    values.push_back(MakeFloat(input.value.scalar[node.code - kComponentX]));
                continue;
            }
            // Keeps brackets and other codes without an operation away from the pops below.
            if (node.code < 0 || node.code > kNot)
            {
                ErrorString("ProceduralInput VisibleIf evaluator error: unrecognized operand during RPN evaluation.");
                return true;
            }
            const int operands = GetOperatorInfo(node.code).operands;
            // Checked before popping, since taking from an empty vector is undefined. The text "1
            // +" arrives here with one value where two are needed.
            if (values.size() < size_t(operands))
            {
                ErrorString("ProceduralInput VisibleIf evaluator error: not enough operands during RPN evaluation.");
                return true;
            }
            if (operands == 1)
            {
                const Node operand = values.back();
                values.pop_back();
                if (node.code == kNot)
                    values.push_back(MakeBoolean(!NodeToBool(operand)));
                else
                    values.push_back(MakeFloat(node.code == kNegate ? -NodeToFloat(operand) : NodeToFloat(operand)));
                continue;
            }
            // The right operand was pushed last and so comes off first. Swapping the two would
            // turn "8 / 2" into 2 / 8 and reverse every ordering test.
            const Node right = values.back();
            values.pop_back();
            const Node left = values.back();
            values.pop_back();
            PushOperatorValue(values, left, right, node.code);
        }
        // A well-formed condition leaves exactly one value. Two operands with no operator, as in
        // "1 2", leave two, which is reported and counts as visible.
        if (values.size() == 1)
            return NodeToBool(values[0]);
        if (values.empty())
            ErrorString("ProceduralInput VisibleIf evaluator error: empty stack at the end of RPN evaluation.");
        else
            ErrorString("ProceduralInput VisibleIf evaluator error: too many operands left in the stack at the end of RPN evaluation.");
        return true;
    }

    // The fallback of 1 agrees with the true that NodeToBool returns for the same kinds, so a node
    // of the wrong kind leans towards visible.
    float NodeToFloat(const Node& node)
    {
        switch (node.kind)
        {
            case kNodeBoolean: return node.payload.boolean ? 1.0f : 0.0f;
            case kNodeFloat: return node.payload.number;
            case kNodeInput:
                WarningString("ProceduralInput VisibleIf evaluator error: ProceduralInput token should have been converted to float already.");
                return 1.0f;
            case kNodeOperator:
                WarningString("ProceduralInput VisibleIf evaluator error: converting an operator to a float is not supported.");
                return 1.0f;
            default:
                WarningString("ProceduralInput VisibleIf evaluator error: unknown operator type during to-float conversion.");
                return 1.0f;
        }
    }

    bool NodeToBool(const Node& node)
    {
        switch (node.kind)
        {
            case kNodeBoolean: return node.payload.boolean;
            // Any nonzero number is true, negative ones included, and so is a NaN, because it
            // compares unequal to 0.
            case kNodeFloat: return node.payload.number != 0.0f;
            case kNodeInput:
                WarningString("ProceduralInput VisibleIf evaluator error: ProceduralInput token should have been converted to bool already.");
                return true;
            case kNodeOperator:
                WarningString("ProceduralInput VisibleIf evaluator error: converting an operator to a bool is not supported.");
                return true;
            default:
                WarningString("ProceduralInput VisibleIf evaluator error: unknown operator type during to-bool conversion.");
                return true;
        }
    }
}

bool IsProceduralInputVisible(const ProceduralMaterial& material, const KorviStr& inputName)
{
    const SubstanceInput* input = material.FindSubstanceInput(inputName);
    if (input == nullptr)
    {
        WarningStringMsg("ProceduralMaterial %s does not have an input named or labeled '%s'.", material.GetName(), inputName.c_str());
        return true;
    }
    if (input->visibleIf.empty())
        return true;
    std::vector<ProceduralVisibleIf::Node> queue;
    ProceduralVisibleIf::ConvertVisibleIfToRPN(material, input->visibleIf, queue);
    // Covers a failed conversion, whose result needs no separate test because it leaves the queue
    // empty, and also a condition made only of white space. Neither should reach the evaluator,
    // which would log an error for an empty stack.
    if (queue.empty())
        return true;
    return ProceduralVisibleIf::EvaluateVisibleIfRPN(queue);
}
