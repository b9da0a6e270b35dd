// HiveQL judged by what nobody here wrote, for the tests of the escape
// translation and the rewriter: evaluated on the test server (tools/hs2server,
// through tests/sql/hiveeval.py), what a translation means, and read by
// Hive's and Spark's own grammars (tests/sql/grammarjudge.py), whether the
// engines take the text at all.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/jsontext.h"
#include "support/sourceroot.h"

namespace katest {

// Runs one of tests/sql's scripts with the lines as its input; its output
// lines, or none when it could not run.
inline std::vector<std::string> runSqlScript(const char* script, const std::vector<std::string>& input)
{
    char inputName[] = "/tmp/ka_sqlscript_XXXXXX";
    int fd = mkstemp(inputName);
    if (fd < 0)
        return {};
    close(fd);
    {
        std::ofstream in(inputName);
        for (const auto& e : input)
            in << e << "\n";
    }
    std::string command = "/usr/bin/python3 " + sourceRoot() + "/tests/sql/" + script + " < " + inputName;
    std::vector<std::string> lines;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::string line;
        char buffer[4096];
        while (fgets(buffer, sizeof buffer, p) != nullptr) {
            line += buffer;
            if (line.back() != '\n')
                continue;
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
        pclose(p);
    }
    unlink(inputName);
    return lines;
}

// Runs each on the test server in one session: SELECT <expression>, or the
// statement after "!"; one JSON value (or "ERROR ...") per entry.
inline std::vector<std::string> evaluateOnTestServer(const std::vector<std::string>& expressions)
{
    return runSqlScript("hiveeval.py", expressions);
}

// Each (dialect "hive" or "spark", text) judged by that engine's grammar:
// "[]" when it takes the text, else a JSON array of its complaints.
inline std::vector<std::string> judgeByGrammar(const std::vector<std::pair<std::string, std::string>>& texts)
{
    std::vector<std::string> input;
    for (const auto& [dialect, sql] : texts)
        input.push_back("[" + jsonString(dialect) + ", " + jsonString(sql) + "]");
    return runSqlScript("grammarjudge.py", input);
}

}  // namespace katest
