// The check of restored texts: the one-pass scan accepts only texts the full
// reader accepts, and the outcome is always the reader's (the texts the scan
// passes over are decided by the reader).
#include <gtest/gtest.h>
#include <string>
#include "Runtime/CloudWebServices/JsonTextCheck.h"
#include "Runtime/JSONSerialize/JSONDepthLimitedHandler.h"

using namespace KorviEngine::CloudWebService;

// Each text goes through the reader alone, the combined check and the scan alone. The first two
// must give the same answer, and a row with scanned true must also have json true, or the scan
// would accept what the reader refuses.
TEST(CloudWebServicesJsonTextCheck, TheOutcomeIsTheReadersAndTheScanTakesOnlyWhatItAccepts)
{
    // text is a std::string because two rows hold a NUL: the explicit lengths 10 and 7 keep the
    // bytes after it, which a plain literal would lose.
    struct Case { std::string text; bool json; bool scanned; };
    // The number rows sit around the scan's limit: 18 digits are scanned, 22 are left to the
    // reader.
    const Case cases[] = {
        {"{\"type\":\"custom\",\"t\":1700000000,\"score\":-37}", true, true},
        {" \t{ \"a\" : [ 1 , true , false , null , \"x\\n\\\"\" , { } , [ ] ] }\r ", true, true},
        {"\"\xc3\xa9\xff\"", true, true},
        {"0", true, true},
        {"-0", true, true},
        {"123456789012345678", true, true},
        // Left to the reader, which accepts them.
        {"1234567890123456789012", true, false},
        {"[1.5,2e3,-0.25E-2]", true, false},
        {"\"\\u00e9\\ud83d\\ude00\"", true, false},
        // Refused by both.
        {"", false, false},
        {"   ", false, false},
        {"{\"a\":1,}", false, false},
        {"[1,]", false, false},
        {"{\"a\" 1}", false, false},
        {"{1:2}", false, false},
        {"01", false, false},
        {"-", false, false},
        {"1.", false, false},
        {"[1e400]", false, false},
        {"\"\\x\"", false, false},
        {"\"\\ud800\"", false, false},
        {"\"tab\there\"", false, false},
        {"\"open", false, false},
        {"{\"a\":1} {\"b\":2}", false, false},
        {"[1]]", false, false},
        {"{\"a\":1", false, false},
        {"tru", false, false},
        {"nulll", false, false},
        {"hello world", false, false},
        {std::string("{}\0garbage", 10), false, false},
        {std::string("[\"a\0b\"]", 7), false, false},
        {std::string(kJSONMaxNestingDepth, '[') + std::string(kJSONMaxNestingDepth, ']'), true, true},
        {std::string(kJSONMaxNestingDepth + 1, '[') + std::string(kJSONMaxNestingDepth + 1, ']'), false, false},
    };
    // One checker runs all the rows, so anything a refused text left in the reader would show in
    // the rows after it.
    JsonTextChecker checker;
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.json, checker.IsOneValueByReader(c.text.c_str(), c.text.size())) << c.text;
        EXPECT_EQ(c.json, checker.IsOneValue(c.text.c_str(), c.text.size())) << c.text;
        // For "{}" followed by a NUL the scan stops at offset 2 of 10 and refuses, because the
        // value ended before the text did.
        EXPECT_EQ(c.scanned, IsPlainJsonValue(c.text.c_str(), c.text.size())) << c.text;
    }
}
