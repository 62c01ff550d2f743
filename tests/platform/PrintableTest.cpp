// The one rule for names from outside: UTF-8 by the full rules kept, anything
// else read as Latin-1, controls escaped, quotes escaped for JSON.
#include <gtest/gtest.h>

#include "Printable.h"

using namespace tsk;

TEST(PrintableName, KeepsValidUtf8AndReadsAnythingElseAsLatin1) {
    const struct {
        std::string name, shown;
    } cases[] = {
        {"plain.tsk", "plain.tsk"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                         // two bytes
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                       // three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},               // four
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},               // U+10FFFF, the last
        {"caf\xE9", "caf\xC3\xA9"},                             // a code page's byte
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                       // overlong "/"
        {"\xE0\x80\xAF", "\xC3\xA0\\u0080\xC2\xAF"},            // overlong in three
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\\u0080"},            // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\\u0090\\u0080\\u0080"},  // past U+10FFFF
        {"\xC3", "\xC3\x83"},                                   // cut short
        {"\xC3\xA9\xE9", "\xC3\x83\xC2\xA9\xC3\xA9"},           // one bad byte: the whole name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableName(c.name), c.shown) << c.name;
        EXPECT_EQ(IsValidUtf8(c.name), c.name == c.shown) << c.name;
    }
}

TEST(PrintableName, EscapesControlsAndForJsonQuotes) {
    const struct {
        std::string name, json, message;
    } cases[] = {
        {"a\nb", "a\\u000ab", "a\\u000ab"},
        {"\x1B[2J\a", "\\u001b[2J\\u0007", "\\u001b[2J\\u0007"},
        {"del\x7F", "del\\u007f", "del\\u007f"},
        {"csi\xC2\x9B", "csi\\u009b", "csi\\u009b"},  // C1 in UTF-8
        {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
        {"back\\slash", "back\\\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrintableName(c.name), c.json) << c.name;
        EXPECT_EQ(PrintableName(c.name, false), c.message) << c.name;
        // Escaped once is escaped for good: shown again, a message is unchanged.
        EXPECT_EQ(PrintableName(c.message, false), c.message) << c.name;
    }
}
