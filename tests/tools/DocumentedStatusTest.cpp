// The exit statuses a user reads in the README and in each tool's manual
// page are those the tools return (tools/ExitCodes.h): a script written from
// the documents must test the numbers the programs give.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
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

// The number that `text` holds between `prefix` at its start and `suffix`
// (the end of the text when `suffix` is empty); -1 when it holds none there.
int numberBetween(const std::string& text, const std::string& prefix, const std::string& suffix) {
    if (text.rfind(prefix, 0) != 0) return -1;
    std::size_t end = prefix.size();
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == prefix.size()) return -1;
    const bool ends = suffix.empty() ? end == text.size() : text.compare(end, suffix.size(), suffix) == 0;
    return ends ? std::stoi(text.substr(prefix.size(), end - prefix.size())) : -1;
}

// The values of the "constexpr int EXIT_NAME = N;" lines.
std::set<int> exitCodesOfTheTools() {
    std::set<int> codes;
    for (const std::string& line : linesOf(fileText(EXIT_CODES_PATH))) {
        const std::size_t constant = line.find("constexpr int EXIT_");
        const std::size_t value = line.find(" = ", constant);
        if (constant == std::string::npos || value == std::string::npos) continue;
        const int code = numberBetween(line.substr(value + 3), "", ";");
        if (code >= 0) codes.insert(code);
    }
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
        const int code = numberBetween(line, "| ", " |");
        if (code >= 0) codes.insert(code);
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
        const int code = within ? numberBetween(line, ".B ", "") : -1;
        if (code >= 0) codes.insert(code);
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
