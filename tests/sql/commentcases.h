// Comments that every scanner of statement text must end where the engines'
// lexers do (block comments nest, a quote in a comment opens nothing), with
// the text that follows them: a marker, an escape, a doubled apostrophe and
// a string holding FROM. Run through each scanner by sqlcomment_test.cpp.
#pragma once
#include <string>
#include <vector>

namespace katest {

struct CommentCase {
    const char* name;
    std::string comment;  // where the text starts; an open one swallows the rest
    bool closed;
};

// What follows each comment; a line comment ends at its line feed.
inline const std::string& commentTail()
{
    static const std::string tail = "\n? {d '2024-01-31'} 'O''Brien' 'x FROM y'";
    return tail;
}

inline const std::vector<CommentCase>& commentCases()
{
    static const std::vector<CommentCase> cases = {
        {"plain block", "/* it's */", true},
        {"nested with an apostrophe after the inner close", "/* old: /* note */ don't */", true},
        {"three deep", "/* a /* b /* c */ it's */ d's */", true},
        {"inner opening right after the outer one", "/*/* x */ y's */", true},
        {"empty pairs", "/*/**/*/", true},
        {"opening asterisk does not close", "/*/ it's */", true},
        {"a quote in a comment does not hide its close", "/* it's '*/", true},
        {"a double quote neither", "/* \"*/", true},
        {"hint with a comment inside", "/*+ MAPJOIN(t) /* it's */ */", true},
        {"line comment mark inside a block one", "/* -- it's */", true},
        {"line comment holding an opening", "-- it's /* ?", true},
        {"line comment holding a close", "-- */ it's", true},
        {"asterisks before the close", "/* it's **/", true},
        {"open block comment", "/* it's", false},
        {"open after an inner close", "/* a /* b */ it's", false},
        {"lone slash asterisk slash", "/*/", false},
    };
    return cases;
}

}  // namespace katest
