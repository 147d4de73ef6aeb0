#include "WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tools {

namespace {

// Read for all, written by the user and the group as the umask allows, by
// others never.
constexpr mode_t FILE_MODE = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH;
constexpr const char* TEMPORARY_END = ".part";
constexpr int NAME_TRIES = 100;

std::atomic<unsigned> temporaryCounter{0};

std::string temporaryName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(temporaryCounter++) + TEMPORARY_END;
}

}  // namespace

WholeFile::~WholeFile() { discard(); }

bool WholeFile::create(const std::string& path, std::string& error) {
    discard();
    _path = path;
    _writeError = 0;
    // A name that exists already (an earlier file, or a link someone placed
    // there) is never opened: another name is tried.
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        const std::string temporary = temporaryName(path);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FILE_MODE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(errno, error);
        _temporary = temporary;
        _file = fdopen(fd, "wb");
        if (_file == nullptr) {
            const int reason = errno;
            ::close(fd);
            return fail(reason, error);
        }
        return true;
    }
    return fail(EEXIST, error);
}

bool WholeFile::commit(std::string& error) {
    if (_file == nullptr) return fail(_writeError != 0 ? _writeError : EBADF, error);
    const bool flushed = std::fflush(_file) == 0 && !std::ferror(_file);
    const int flushError = errno;
    const bool closed = std::fclose(_file) == 0;
    const int closeError = errno;
    _file = nullptr;
    if (_writeError != 0) return fail(_writeError, error);
    if (!flushed) return fail(flushError, error);
    if (!closed) return fail(closeError, error);
    if (std::rename(_temporary.c_str(), _path.c_str()) != 0) return fail(errno, error);
    _temporary.clear();
    return true;
}

std::string WholeFile::writeFailure() const {
    return _writeError == 0 ? std::string() : _path + ": " + std::strerror(_writeError);
}

void WholeFile::discard() {
    if (_file != nullptr) {
        std::fclose(_file);
        _file = nullptr;
    }
    if (!_temporary.empty()) {
        ::unlink(_temporary.c_str());
        _temporary.clear();
    }
}

bool WholeFile::fail(int reason, std::string& text) {
    _failure = reason != 0 ? reason : EIO;
    text = _path + ": " + std::strerror(_failure);
    discard();
    return false;
}

bool writeWholeFile(const std::string& path, const std::string& text, std::string& error, int* reason) {
    WholeFile file;
    bool written = file.create(path, error);
    if (written && std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) file.noteWriteError(errno);
    written = written && file.commit(error);
    if (reason != nullptr) *reason = written ? 0 : file.failure();
    return written;
}

bool isLackOfRoom(int reason) { return reason == ENOSPC || reason == EDQUOT || reason == EFBIG; }

bool isTemporaryName(const std::string& name) {
    const std::size_t end = std::strlen(TEMPORARY_END);
    return name.size() > end + 1 && name[0] == '.' && name.compare(name.size() - end, end, TEMPORARY_END) == 0;
}

}  // namespace tools
