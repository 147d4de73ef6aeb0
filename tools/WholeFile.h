// A file that readers see whole or not at all. It is written under a
// temporary name in its own folder and renamed to its name once complete, so
// an interrupted or failed write leaves nothing half-written behind. Both
// names are made without following links (a link planted in the folder is
// replaced, never written through), and the file takes the user's umask but
// is never writable by others.
#pragma once

#include <cstdio>
#include <string>

namespace tools {

class WholeFile {
public:
    WholeFile() = default;
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // Starts the file `path`; false with the reason in `error`.
    bool create(const std::string& path, std::string& error);
    std::FILE* stream() const { return _file; }
    // Remembers the system's reason of a failed write on the stream, which
    // commit then reports (stdio keeps only that an error happened).
    void noteWriteError(int error) {
        if (_writeError == 0) _writeError = error;
    }
    // "PATH: REASON" of the first failed write, or empty.
    std::string writeFailure() const;
    // Flushes, closes and renames to the file's name; false when any of it,
    // or a write before, failed: then the temporary file is removed.
    bool commit(std::string& error);
    // Removes the temporary file, if any; the name is left as it was.
    void discard();

    const std::string& path() const { return _path; }
    // errno of the last failure of create or commit, 0 when none failed.
    int failure() const { return _failure; }

private:
    bool fail(int error, std::string& text);

    std::string _path;
    std::string _temporary;
    std::FILE* _file = nullptr;
    int _writeError = 0;
    int _failure = 0;
};

// Writes `text` whole as `path` (index, pairs); `reason`, when given, gets
// the errno of a failure.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& error, int* reason = nullptr);

// The file system has no room left for the file (full, over quota, or the
// file larger than the process may write).
bool isLackOfRoom(int reason);

// The temporary names WholeFile uses: ".NAME.<pid>-<n>.part".
bool isTemporaryName(const std::string& name);

}  // namespace tools
