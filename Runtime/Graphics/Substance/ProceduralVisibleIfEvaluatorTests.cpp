// The visibility expressions of procedural inputs: the documented table of
// expressions with their results and messages, the bracketed reference form,
// operator precedence and associativity, and expressions far longer or
// deeper than any stack, which must give their errors and never crash.
#include <gtest/gtest.h>
#include <string>
#include "Runtime/Graphics/Substance/ProceduralMaterial.h"
#include "Runtime/Graphics/Substance/ProceduralVisibleIfEvaluator.h"
#include "Runtime/Graphics/TextureTestSupport.h"

namespace
{
    class ProceduralVisibilityTest : public TextureKindsDeviceTest
    {
    protected:
        void SetUp() override
        {
            // Target, the last input added, carries the expression under test; the others are its
            // operands. Tests change values and expressions in place, so state carries over
            // between the cases of one test.
            TextureKindsDeviceTest::SetUp();
            m_Material = MakeTexture<ProceduralMaterial>();
            m_Material->SetName("Vis");
            AddInput("a", 1, 0, 2, 0);
            AddInput("b", 1, 0, 1, 0);
            AddInput("enable", 0, 0, 0, 0);
            // Internal type 1 has two components in GetSubstanceInputComponentCount, so size.y is
            // 300 and size.z must be reported as absent.
            AddInput("size", 4, 1, 512, 300);
            // Must stay the last input added: Visible writes the expression to the back of the
            // list and then asks about target by name.
            AddInput("target", 1, 0, 0, 0);
        }
        void AddInput(const char* name, int type, int internalType, float x, float y)
        {
            SubstanceInput input;
            input.name = name;
            input.type = type;
            input.internalType = internalType;
            input.value.scalar[0] = x;
            input.value.scalar[1] = y;
            m_Material->GetProceduralData().m_Inputs.push_back(input);
        }
        bool Visible(const std::string& expression)
        {
            m_Material->GetProceduralData().m_Inputs.back().visibleIf = expression;
            return m_Material->IsProceduralInputVisible("target");
        }
        SubstanceInput& Find(const char* name) { return *m_Material->FindSubstanceInput(KorviStr(name)); }

        ProceduralMaterial* m_Material = nullptr;
    };

    const char kPrefix[] = "ProceduralInput VisibleIf evaluator error: ";

    // Errors also yield visible, so a true result alone does not show that an expression was
    // evaluated. Each row therefore checks the log as well: it must stay empty or hold the
    // expected message exactly once.
    TEST_F(ProceduralVisibilityTest, TheDocumentedExpressionsGiveTheirResultsAndMessages)
    {
        struct Case
        {
            const char* expression;
            float enable;
            bool visible;
            const char* message;  // after the common prefix; null: none
        };
        // Several rows change their answer under a wrong grouping. With a = 2 and b = 1, 8 / a / 2
        // is (8 / 2) / 2 = 2 from the left but 8 / (2 / 2) = 8 from the right, and [a - b] * 2 is
        // 2 where a - b * 2 would be 0. size.y > 300 is false because 300 is not greater than
        // itself.
        const Case cases[] = {
            { "input.enable", 0, false, nullptr },
            { "input.enable", 1, true, nullptr },
            { "input.size.y > 256", 0, true, nullptr },
            { "input.size.y > 300", 0, false, nullptr },
            { "input.size.z", 0, true, "component z does not exist for input size." },
            { "-input.a + 2 * 3 == 4", 0, true, nullptr },
            { "input.a - -1 == 3", 0, true, nullptr },
            { "!!input.a", 0, true, "not enough operands during RPN evaluation." },
            { "(input.a", 0, true, "unrecognized operand during RPN evaluation." },
            { "input.a)", 0, true, "mismatched parentheses." },
            { "input.a input.b", 0, true, "too many operands left in the stack at the end of RPN evaluation." },
            { "input.nosuchinput", 0, true, nullptr },
            { "input.a == 1 #", 0, true, "unrecognized token at the end of the visibleIf expression:  #" },
            { "", 0, true, nullptr },
            { "   ", 0, true, nullptr },
            // Precedence and the brackets of both kinds.
            { "input.a == 2 && input.b == 2", 0, false, nullptr },
            { "input.a == 3 || input.b == 1", 0, true, nullptr },
            { "[input.a - input.b] * 2 == 2", 0, true, nullptr },
            { "input.a - input.b - 1 == 0", 0, true, nullptr },
            { "8 / input.a / 2 == 2", 0, true, nullptr },
            { "!input.enable && input.a >= 2", 0, true, nullptr },
            { "input.a <= 1 || false", 0, false, nullptr },
            { "true && input.a != 2", 0, false, nullptr },
            { "+input.a < 2.5", 0, true, nullptr },
            { "input.a >", 0, true, "not enough operands during RPN evaluation." },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.expression);
            // Set for every row, because the material is shared by the whole loop and a 1 left by
            // an earlier row would turn input.enable true.
            Find("enable").value.scalar[0] = c.enable;
            LogCapture log;
            EXPECT_EQ(c.visible, Visible(c.expression));
            if (c.message == nullptr)
                EXPECT_EQ("", log.Text());
            else
                EXPECT_EQ(1u, CountText(log.Text(), std::string(kPrefix) + c.message)) << log.Text();
        }
    }

    TEST_F(ProceduralVisibilityTest, TheBracketedReferenceReadsLikeTheDottedOne)
    {
        const char* const pairs[][2] = {
            { "input.enable", "input[\"enable\"]" },
            { "input.size.y > 256", "input[\"size\"].y > 256" },
            { "-input.a + 2 * 3 == 4", "-input[\"a\"] + 2 * 3 == 4" },
            { "input.nosuchinput", "input[\"nosuchinput\"]" },
        };
        // Only the first pair depends on enable: it is false at 0 and true at 1, which compares
        // the two forms on both outcomes.
        for (float enable : { 0.0f, 1.0f })
            for (const auto& pair : pairs)
            {
                Find("enable").value.scalar[0] = enable;
                EXPECT_EQ(Visible(pair[0]), Visible(pair[1])) << pair[1];
            }
        // Opened after the loop, so that just the component error is counted.
        LogCapture log;
        EXPECT_TRUE(Visible("input[\"size\"].z"));
        EXPECT_EQ(1u, CountText(log.Text(), "component z does not exist for input size.")) << log.Text();
    }

    // The queried name itself is missing here. With input.nosuchinput above, an existing input's
    // expression refers to a missing one: that case must log nothing, this one must warn.
    TEST_F(ProceduralVisibilityTest, AnInputThatDoesNotExistIsVisibleWithAWarning)
    {
        LogCapture log;
        EXPECT_TRUE(m_Material->IsProceduralInputVisible("missing"));
        EXPECT_EQ(1u, CountText(log.Text(), "ProceduralMaterial Vis does not have an input named or labeled 'missing'.")) << log.Text();
    }

    TEST_F(ProceduralVisibilityTest, HugeAndDeepExpressionsEndInTheirErrors)
    {
        struct Case
        {
            std::string expression;
            bool visible;
            const char* message;
        };
        // Yields 20001 ones joined by 20000 additions. Floats hold whole numbers exactly up to
        // 2^24 = 16777216, so the running sum stays exact and can be compared with ==.
        std::string sum = "1";
        for (int i = 0; i < 20000; i++)
            sum += " + 1";
        // The brackets balance at 100000 a side, so this must evaluate to its inner 1 without an
        // error, unlike the one-sided runs of 200000 below.
        std::string deep(100000, '(');
        deep += "1";
        deep += std::string(100000, ')');
        // The run of 100000 digits is far above the largest float, about 3.4e38, and must still
        // count as visible with an empty log.
        const Case cases[] = {
            { sum + " == 20001", true, nullptr },
            { sum + " == 5", false, nullptr },
            { std::string(200000, '('), true, "unrecognized operand during RPN evaluation." },
            { std::string(200000, ')'), true, "mismatched parentheses." },
            { std::string(200000, '!') + "1", true, "not enough operands during RPN evaluation." },
            { std::string(200001, '-') + "1", true, "not enough operands during RPN evaluation." },
            { deep, true, nullptr },
            { "input." + std::string(5000, 'a'), true, "unrecognized token" },
            { std::string(100000, '1') + " ", true, nullptr },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.expression.substr(0, 40));
            LogCapture log;
            EXPECT_EQ(c.visible, Visible(c.expression));
            if (c.message == nullptr)
                EXPECT_EQ("", log.Text());
            else
                EXPECT_EQ(1u, CountText(log.Text(), c.message)) << log.Text().substr(0, 200);
        }
    }

    // Nodes are filled by hand, so no material or device is needed. kind says which union member
    // holds the value, so the two have to agree.
    TEST(ProceduralVisibilityNode, ConversionsOfEveryKind)
    {
        using namespace ProceduralVisibleIf;
        Node node;
        node.kind = kNodeFloat;
        node.payload.number = 0.0f;
        EXPECT_FALSE(NodeToBool(node));
        node.kind = kNodeBoolean;
        node.payload.boolean = true;
        EXPECT_FLOAT_EQ(1.0f, NodeToFloat(node));
        struct Case
        {
            int kind;
            const char* toFloat;
            const char* toBool;
        };
        // None of these kinds can be converted: each must log its error and fall back to 1.0 and
        // true, in line with the rule that errors make an input visible. 9 lies outside NodeKind
        // and must reach the unknown branch.
        const Case cases[] = {
            { kNodeInput, "ProceduralInput token should have been converted to float already.", "ProceduralInput token should have been converted to bool already." },
            { kNodeOperator, "converting an operator to a float is not supported.", "converting an operator to a bool is not supported." },
            { 9, "unknown operator type during to-float conversion.", "unknown operator type during to-bool conversion." },
        };
        for (const Case& c : cases)
        {
            node.kind = c.kind;
            LogCapture log;
            EXPECT_FLOAT_EQ(1.0f, NodeToFloat(node));
            EXPECT_TRUE(NodeToBool(node));
            EXPECT_EQ(1u, CountText(log.Text(), c.toFloat)) << log.Text();
            EXPECT_EQ(1u, CountText(log.Text(), c.toBool)) << log.Text();
        }
        static_assert(sizeof(Node::payload) >= sizeof(void*), "the payload holds a whole pointer");
    }
}
