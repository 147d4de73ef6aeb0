// The exit statuses a user reads in the README and in each tool's manual
// page are those the tools return (tools/ExitCodes.h): a script written from
// the documents must test the numbers the programs give.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ToolText.h"

namespace {

std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::set<int> exitCodesOfTheTools() {
    const std::string header = fileText(EXIT_CODES_PATH);
    const std::regex constant(R"(constexpr int EXIT_[A-Z_]+ = ([0-9]+);)");
    std::set<int> codes;
    for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it)
        codes.insert(std::stoi((*it)[1].str()));
    return codes;
}

// The rows "| N | ..." of the table that follows the line "Exit statuses".
std::set<int> readmeStatuses() {
    std::set<int> codes;
    bool within = false;
    for (const std::string& line : linesOf(fileText(README_PATH))) {
        if (line.rfind("Exit statuses", 0) == 0) within = true;
        if (!within) continue;
        if (line.rfind("## ", 0) == 0) break;
        std::smatch row;
        if (std::regex_match(line, row, std::regex(R"(\| ([0-9]+) \|.*)"))) codes.insert(std::stoi(row[1].str()));
    }
    return codes;
}

TEST(DocumentedStatuses, TheReadmeTableHoldsEveryStatusOfTheToolsAndNoOther) {
    const std::set<int> codes = exitCodesOfTheTools();
    ASSERT_GE(codes.size(), 2u) << "no exit status read from " << EXIT_CODES_PATH;
    EXPECT_EQ(readmeStatuses(), codes);
}

// A manual page's EXIT STATUS section: each ".B N" that opens an entry.
std::set<int> manualPageStatuses(const std::string& page) {
    std::set<int> codes;
    bool within = false;
    for (const std::string& line : linesOf(fileText(page))) {
        if (line.rfind(".SH", 0) == 0) within = line == ".SH EXIT STATUS";
        std::smatch entry;
        if (within && std::regex_match(line, entry, std::regex(R"(\.B ([0-9]+))")))
            codes.insert(std::stoi(entry[1].str()));
    }
    return codes;
}

// Every status a page tells is one the tools have; acquire, the tool that
// can end in each of them, tells them all.
TEST(DocumentedStatuses, ManualPagesTellOnlyTheToolsStatusesAndAcquireTellsThemAll) {
    const std::set<int> codes = exitCodesOfTheTools();
    for (const char* tool : {"zentrav-acquire", "zentrav-probe", "zentrav-catalog"}) {
        const std::set<int> told = manualPageStatuses(std::string(MANUAL_SOURCES_DIR) + "/" + tool + ".1.in");
        EXPECT_FALSE(told.empty()) << tool;
        for (int code : told) {
            EXPECT_EQ(codes.count(code), 1u) << tool << " tells status " << code;
        }
        if (std::string(tool) == "zentrav-acquire") {
            EXPECT_EQ(told, codes);
        }
    }
}

}  // namespace
