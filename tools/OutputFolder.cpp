#include "OutputFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tools {

namespace fs = std::filesystem;

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A folder takes files when one can really be made there: permission bits
// alone say nothing for root, or on a read-only file system.
bool takesFiles(const std::string& dir, std::string& error) {
    std::string probe = (fs::path(dir) / ".zentrav-acquire-XXXXXX").string();
    // mkstemp replaces the X's in place with a unique ending, so probe then holds the real name
    // that unlink needs.
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        error = "cannot write in the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The folder that `dir` would be made in: its nearest ancestor that exists.
fs::path nearestExisting(const fs::path& dir) {
    std::error_code error;
    fs::path at = fs::absolute(dir, error);
    while (!at.empty() && !fs::exists(at, error)) {
        // The root is its own parent, so the climb has to stop there or it would not end. With
        // only /data present, /data/a/b yields /data.
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    return at;
}

// A folder can be made below `parent` when one really can be: made and
// removed again at once.
bool takesFolders(const fs::path& parent, const std::string& dir, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(parent, failure)) {
        error = "cannot make the folder " + dir + ": " + parent.string() + " is not a folder";
        return false;
    }
    std::string probe = (parent / ".zentrav-acquire-XXXXXX").string();
    if (mkdtemp(probe.data()) == nullptr) {
        error = "cannot make the folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    rmdir(probe.c_str());
    return true;
}

}  // namespace

// Folders take the user's umask, but are never writable by others: a
// folder others can write is one where they can replace the run's files.
bool makeOutputFolder(const std::string& dir, std::string& error) {
    std::error_code failure;
    fs::path made;
    for (const fs::path& part : fs::absolute(dir, failure)) {
        made /= part;
        if (made == made.root_path() || fs::is_directory(made, failure)) continue;
        if (::mkdir(made.c_str(), S_IRWXU | S_IRWXG | S_IROTH | S_IXOTH) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string indexFileName(const std::string& key) { return key + "-index.csv"; }

std::string pairsFileName() { return "pairs.csv"; }

bool isRunFile(const std::string& name, const std::string& key) {
    if (name == indexFileName(key) || name == pairsFileName()) return true;
    const std::string prefix = key + "-";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = name.substr(prefix.size());
    // The longer ending has to come first: color-0007-preview.png ends in .png too, and would
    // leave 0007-preview, which is not all digits. An empty number, as in color-.png, is refused
    // by allDigits.
    for (const char* end : {"-preview.png", ".png"}) {
        if (endsWith(rest, end)) return allDigits(rest.substr(0, rest.size() - std::strlen(end)));
    }
    return false;
}

FolderCheck checkOutputFolder(const std::string& dir, const std::string& key) {
    FolderCheck check;
    std::error_code error;
    if (!fs::exists(dir, error)) {
        check.missing = true;
        check.ok = takesFolders(nearestExisting(dir), dir, check.error);
        return check;
    }
    if (!fs::is_directory(dir, error)) {
        check.error = dir + " is not a folder";
        return check;
    }
    if (!takesFiles(dir, check.error)) return check;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (isRunFile(name, key)) check.earlierRun.push_back(name);
    }
    if (error) {
        check.error = "cannot read the folder " + dir + ": " + error.message();
        return check;
    }
    // A directory is listed in no particular order; sorting makes the list the same for the same
    // files.
    std::sort(check.earlierRun.begin(), check.earlierRun.end());
    check.ok = true;
    return check;
}

bool removeFiles(const std::string& dir, const std::vector<std::string>& names, std::string& error) {
    for (const std::string& name : names) {
        std::error_code failure;
        // remove reports a file that is already gone without an error, so that does not stop the
        // loop. A real failure does, and the names before it stay deleted.
        fs::remove(fs::path(dir) / name, failure);
        if (failure) {
            error = "cannot delete " + (fs::path(dir) / name).string() + ": " + failure.message();
            return false;
        }
    }
    return true;
}

}  // namespace tools
