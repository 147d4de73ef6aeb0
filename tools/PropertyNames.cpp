#include "PropertyNames.h"

#include <algorithm>
#include <cctype>

namespace tools {

namespace {

std::string lower(const std::string& text) {
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

// Edits (insert, delete, replace) from one name to the other, letter case aside.
std::size_t editDistance(const std::string& from, const std::string& to) {
    const std::string a = lower(from);
    const std::string b = lower(to);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string listed(const std::vector<std::string>& names, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? last : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

bool hasPropertyName(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string unknownPropertyText(const std::string& name, const std::vector<std::string>& names) {
    // Near: a few slips for a long name, fewer for a short one; or one name
    // holding the other ("Timestamp" for "FrameTimestamp").
    const std::size_t allowed = std::max<std::size_t>(1, name.size() / 4);
    std::size_t best = allowed + 1;
    std::vector<std::string> nearest;
    for (const std::string& candidate : names) {
        const bool contains = name.size() >= 4 && (lower(candidate).find(lower(name)) != std::string::npos ||
                                                   lower(name).find(lower(candidate)) != std::string::npos);
        const std::size_t distance = contains ? 0 : editDistance(name, candidate);
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        if (distance == best && distance <= allowed) nearest.push_back(candidate);
    }
    if (!nearest.empty()) return "no property " + name + "; did you mean " + listed(nearest, " or ") + "?";
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    return "no property " + name + "; the properties are " + listed(sorted, " and ");
}

}  // namespace tools
