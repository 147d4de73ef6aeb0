// The folder a run writes into. A run owns the files of its device there:
// the folder is made when missing and must take files, and files that an
// earlier run of the same device left are either an error or, when the user
// says so, deleted before the run. Files of the other device, and any other
// file, are left alone. All of this happens before the device is opened.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct FolderCheck {
    bool ok = false;
    bool missing = false;                 // it can be made, and makeOutputFolder will
    std::string error;                    // why the folder cannot be used
    std::vector<std::string> earlierRun;  // names of files an earlier run of the device left, sorted
};

// Proves that files can be made in `dir`, or, when it is missing, that it
// can be made (nothing is left behind either way), and lists the files of an
// earlier run whose files start with `key` ("color", "depth").
FolderCheck checkOutputFolder(const std::string& dir, const std::string& key);
// Makes a folder that checkOutputFolder found missing.
bool makeOutputFolder(const std::string& dir, std::string& error);

// KEY-NNNN.png, KEY-NNNN-preview.png and KEY-index.csv: the names a run of
// that key writes; and pairs.csv, which a run of both devices writes and which
// tells of the files of each: once those of either go, it tells of files
// that are no more.
bool isRunFile(const std::string& name, const std::string& key);
std::string indexFileName(const std::string& key);
std::string pairsFileName();

bool removeFiles(const std::string& dir, const std::vector<std::string>& names, std::string& error);

}  // namespace tools
