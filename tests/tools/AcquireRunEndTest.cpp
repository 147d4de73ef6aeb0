// zentrav-acquire when a run ends before its time or its folder changes
// under it: interrupted, out of room, links planted in the folder; and a
// timed run at 4K. Whatever happens, the folder holds whole PNG files only,
// and the index and pairs.csv tell of exactly those files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AdaptorFixture.h"
#include "ModuleSim.h"
#include "PngReader.h"
#include "RunProgram.h"
#include "ToolText.h"

namespace {

namespace fs = std::filesystem;

constexpr int TOOL_TIMEOUT_S = 120;

std::string describe(const ProgramRun& run) {
    return "exit " + std::to_string(run.exitStatus) + " signal " + std::to_string(run.signal) + "\n--- stdout\n" +
           run.out + "--- stderr\n" + run.err;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t pngCount(const std::string& dir) {
    const std::vector<std::string> names = namesIn(dir);
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n) { return fs::path(n).extension() == ".png" && n[0] != '.'; });
}

// Every PNG in `dir` reads to its end; each key's index names exactly the
// PNG files of that key, frame after frame; no temporary file is left; and
// pairs.csv, where there is one, names only files that are there. Returns
// the frames each index lists.
std::map<std::string, std::size_t> expectFolderAgrees(const std::string& dir, const std::vector<std::string>& keys) {
    std::map<std::string, std::size_t> frames;
    const std::vector<std::string> names = namesIn(dir);
    for (const std::string& name : names) {
        EXPECT_NE(name[0], '.') << "a temporary file is left: " << name;
        if (fs::path(name).extension() != ".png") continue;
        const PngImage image = readPng(dir + "/" + name);
        EXPECT_TRUE(image.ok) << name << ": " << image.error;
    }
    for (const std::string& key : keys) {
        const auto rows = csvRows(dir + "/" + key + "-index.csv");
        EXPECT_FALSE(rows.empty()) << "no index for " << key << " in " << dir;
        std::set<std::string> indexed;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_GE(rows[i].size(), 3u) << key << " index line " << i;
            if (rows[i].size() < 3) continue;
            EXPECT_EQ(rows[i][0], std::to_string(i)) << "the index goes frame after frame";
            for (std::size_t column : {1u, 2u})
                if (!rows[i][column].empty()) indexed.insert(rows[i][column]);
        }
        std::set<std::string> present;
        for (const std::string& name : names) {
            if (name.rfind(key + "-", 0) == 0 && fs::path(name).extension() == ".png") present.insert(name);
        }
        EXPECT_EQ(indexed, present) << "the " << key << " index and the folder disagree";
        frames[key] = rows.empty() ? 0 : rows.size() - 1;
    }
    if (fs::exists(dir + "/pairs.csv")) {
        const auto pairs = csvRows(dir + "/pairs.csv");
        for (std::size_t i = 1; i < pairs.size(); ++i) {
            EXPECT_GE(pairs[i].size(), 2u);
            if (pairs[i].size() < 2) continue;
            EXPECT_TRUE(fs::exists(dir + "/" + pairs[i][0])) << "pairs.csv names " << pairs[i][0];
            EXPECT_TRUE(fs::exists(dir + "/" + pairs[i][1])) << "pairs.csv names " << pairs[i][1];
        }
    }
    return frames;
}

// "N files in DIR, ...": the summary's count of what the run left.
long filesSaid(const std::string& out) {
    const std::size_t at = out.find(" files in ");
    if (at == std::string::npos) return 0;
    const std::size_t start = out.rfind('\n', at);
    return std::stol(out.substr(start == std::string::npos ? 0 : start + 1, at));
}

// ---------------------------------------------------------- interruptions

struct Interruption {
    const char* device;
    int signal;
};

std::string caseName(const testing::TestParamInfo<Interruption>& info) {
    return std::string(info.param.device) + (info.param.signal == SIGINT ? "Sigint" : "Sigterm");
}

class InterruptedRun : public testing::TestWithParam<Interruption> {};

// The signal comes while frames are being written, at whatever point of a
// file it finds the tool.
TEST_P(InterruptedRun, KeepsWholeFilesTheirIndexAndPairsAndExitsWithTheSignalsStatus) {
    const Interruption& it = GetParam();
    testsupport::ModuleSim module;
    testsupport::TempDir out;
    const std::string device = it.device;
    ProgramControl control;
    control.signal = it.signal;
    control.ready = [&out](const ProgramRun&) { return pngCount(out.path()) >= 8; };
    const ProgramRun run =
        runProgram(ZENTRAV_ACQUIRE_PATH,
                   {"--address", module.address(), "--device", device, "--frames", "600", "--out", out.path()},
                   TOOL_TIMEOUT_S, control);
    ASSERT_FALSE(run.timedOut) << describe(run);
    EXPECT_EQ(run.exitStatus, 128 + it.signal) << describe(run);
    const std::string signalName = it.signal == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_NE(run.out.find("interrupted by " + signalName), std::string::npos) << describe(run);
    const std::vector<std::string> keys =
        device == "both" ? std::vector<std::string>{"color", "depth"} : std::vector<std::string>{device};
    const auto frames = expectFolderAgrees(out.path(), keys);
    for (const std::string& key : keys) {
        EXPECT_GT(frames.at(key), 0u) << key;
        EXPECT_LT(frames.at(key), 600u) << key << ": the run was to end early";
    }
    if (device == "both") {
        const auto pairs = csvRows(out.path() + "/pairs.csv");
        ASSERT_FALSE(pairs.empty()) << "no pairs.csv\n" << describe(run);
        EXPECT_EQ(pairs.size() - 1, frames.at("depth")) << "every depth frame kept has its pair";
    } else {
        EXPECT_EQ(filesSaid(run.out), static_cast<long>(pngCount(out.path()))) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, InterruptedRun,
                         testing::Values(Interruption{"color", SIGINT}, Interruption{"color", SIGTERM},
                                         Interruption{"depth", SIGINT}, Interruption{"depth", SIGTERM},
                                         Interruption{"both", SIGINT}, Interruption{"both", SIGTERM}),
                         caseName);

// ------------------------------------------------------------- no room

// A small file system of its own on the folder, as long as it lives (root
// can mount one; elsewhere the test says so and is skipped).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir) : _dir(dir) {
        _mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
        if (!_mounted) _why = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (_mounted) ::umount2(_dir.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return _mounted; }
    const std::string& why() const { return _why; }

private:
    std::string _dir;
    bool _mounted = false;
    std::string _why;
};

struct NoRoom {
    const char* name;
    const char* device;
    bool smallFileSystem;  // else a file-size limit
    const char* reason;    // the system's words the error must carry
};

class RunWithoutRoom : public testing::TestWithParam<NoRoom> {};

// A full disk (a 1 MiB file system), or a file-size limit, which fails a
// write with EFBIG the way a full disk fails it with ENOSPC.
TEST_P(RunWithoutRoom, NamesTheFileAndTheReasonAndLeavesOnlyWholeIndexedFiles) {
    const NoRoom& it = GetParam();
    testsupport::ModuleSim module;
    testsupport::TempDir out;
    ProgramControl control;
    std::unique_ptr<SmallFileSystem> small;
    if (it.smallFileSystem) {
        small = std::make_unique<SmallFileSystem>(out.path());
        if (!small->mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << small->why();
    } else {
        // Smaller than any frame's PNG, larger than the index's header.
        control.fileSizeLimit = 4096;
    }
    const ProgramRun run =
        runProgram(ZENTRAV_ACQUIRE_PATH,
                   {"--address", module.address(), "--device", it.device, "--frames", "200", "--out", out.path()},
                   TOOL_TIMEOUT_S, control);
    ASSERT_FALSE(run.timedOut) << describe(run);
    EXPECT_EQ(run.exitStatus, 1) << describe(run);
    const std::string prefix = std::string("error: cannot write frame ");
    const std::size_t said = run.err.find(prefix);
    ASSERT_NE(said, std::string::npos) << describe(run);
    const std::string line = run.err.substr(said, run.err.find('\n', said) - said);
    EXPECT_NE(line.find(out.path() + "/" + it.device + "-"), std::string::npos) << "the file is named: " << line;
    EXPECT_NE(line.find(it.reason), std::string::npos) << "the system's reason: " << line;
    const auto frames = expectFolderAgrees(out.path(), {it.device});
    EXPECT_EQ(filesSaid(run.out), static_cast<long>(pngCount(out.path()))) << describe(run);
    if (it.smallFileSystem) {
        EXPECT_GT(frames.at(it.device), 0u) << "a frame fits in 1 MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, RunWithoutRoom,
                         testing::Values(NoRoom{"fullDiskColour", "color", true, "No space left on device"},
                                         NoRoom{"fullDiskDepth", "depth", true, "No space left on device"},
                                         NoRoom{"fileSizeLimitColour", "color", false, "File too large"},
                                         NoRoom{"fileSizeLimitDepth", "depth", false, "File too large"}),
                         [](const testing::TestParamInfo<NoRoom>& info) { return std::string(info.param.name); });

// ---------------------------------------------------- the folder's files

std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Links planted in the folder while the run writes there, at the name of a
// frame still to come and in place of the index, are replaced by the files;
// what they point to is never written.
TEST(AcquireFolder, LinksPlantedDuringTheRunAreReplacedNotWrittenThrough) {
    testsupport::ModuleSim module;
    testsupport::TempDir out;
    testsupport::TempDir elsewhere;
    const std::string victim = elsewhere.path() + "/victim";
    { std::ofstream(victim) << "not the tool's"; }
    bool planted = false;
    ProgramControl control;
    control.ready = [&](const ProgramRun&) {
        if (pngCount(out.path()) < 3 || !fs::exists(out.path() + "/color-index.csv")) return false;
        fs::create_symlink(victim, out.path() + "/color-0030.png");
        fs::remove(out.path() + "/color-index.csv");
        fs::create_symlink(victim, out.path() + "/color-index.csv");
        planted = true;
        return true;
    };
    const ProgramRun run =
        runProgram(ZENTRAV_ACQUIRE_PATH,
                   {"--address", module.address(), "--device", "color", "--frames", "40", "--out", out.path()},
                   TOOL_TIMEOUT_S, control);
    ASSERT_TRUE(planted) << describe(run);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    EXPECT_EQ(contentOf(victim), "not the tool's");
    for (const char* name : {"color-0030.png", "color-index.csv"}) {
        EXPECT_FALSE(fs::is_symlink(out.path() + "/" + name)) << name;
        EXPECT_TRUE(fs::is_regular_file(out.path() + "/" + name)) << name;
    }
    EXPECT_EQ(expectFolderAgrees(out.path(), {"color"}).at("color"), 40u);
}

struct Umask {
    mode_t mask;
    mode_t folder;  // modes expected
    mode_t file;
};

class AcquireModes : public testing::TestWithParam<Umask> {};

// The user's umask decides, but others never get to write.
TEST_P(AcquireModes, FilesAndFoldersTakeTheUmaskAndAreNeverWorldWritable) {
    testsupport::ModuleSim module;
    testsupport::TempDir out;
    const std::string dir = out.path() + "/made/by/the/tool";
    const mode_t before = umask(GetParam().mask);
    const ProgramRun run =
        runProgram(ZENTRAV_ACQUIRE_PATH,
                   {"--address", module.address(), "--device", "depth", "--frames", "2", "--out", dir}, TOOL_TIMEOUT_S);
    umask(before);
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const auto modeOf = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    };
    for (const std::string& folder : {out.path() + "/made", dir})
        EXPECT_EQ(modeOf(folder), GetParam().folder) << folder;
    for (const std::string& name : namesIn(dir)) EXPECT_EQ(modeOf(dir + "/" + name), GetParam().file) << name;
    EXPECT_EQ(namesIn(dir).size(), 5u) << "two frames, two previews and the index";
}

INSTANTIATE_TEST_SUITE_P(Masks, AcquireModes,
                         testing::Values(Umask{0000, 0775, 0664}, Umask{0022, 0755, 0644}, Umask{0077, 0700, 0600}),
                         [](const testing::TestParamInfo<Umask>& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Umask%04o", static_cast<unsigned>(info.param.mask));
                             return std::string(name);
                         });

// ------------------------------------------------------------- 4K, timed

std::vector<double> stampsOf(const std::string& index) {
    std::vector<double> stamps;
    const auto rows = csvRows(index);
    for (std::size_t i = 1; i < rows.size(); ++i) stamps.push_back(std::stod(rows[i].at(3)));
    return stamps;
}

struct Counts {
    unsigned long acquired = 0;
    unsigned long written = 0;
    unsigned long dropped = 0;
    unsigned long passedOver = 0;
    bool found = false;
};

// "KEY frames: A acquired, W written, D dropped (...), P passed over ...".
Counts countsOf(const std::string& out, const std::string& key) {
    Counts counts;
    const std::string start = key + " frames: ";
    const std::size_t at = out.find(start);
    if (at == std::string::npos) return counts;
    std::istringstream line(out.substr(at + start.size(), out.find('\n', at) - at - start.size()));
    std::string acquired, written, dropped;
    if (!(line >> counts.acquired >> acquired >> counts.written >> written >> counts.dropped >> dropped) ||
        acquired != "acquired," || written != "written," || dropped.rfind("dropped", 0) != 0)
        return counts;
    counts.found = true;
    const std::string rest(std::istreambuf_iterator<char>(line), {});
    const std::size_t passed = rest.find(" passed over");
    if (passed != std::string::npos) {
        const std::size_t number = rest.rfind(", ", passed);
        if (number != std::string::npos) counts.passedOver = std::stoul(rest.substr(number + 2, passed - number - 2));
    }
    return counts;
}

class AcquireTimed : public testing::TestWithParam<const char*> {};

// 3840 x 2160 comes faster than PNG files of it can be written. The run
// lasts the time asked, holds a bounded number of frames whatever the
// size, and says how many it acquired, wrote and dropped. Before, every
// acquired frame waited in memory (several GB for five seconds) and the run
// went on for seconds after its time.
TEST_P(AcquireTimed, At4KTheRunKeepsItsTimeAndItsMemoryBoundAndCountsWhatItDropped) {
    const std::string device = GetParam();
    testsupport::ModuleSimOptions options;
    options.colorSize = "3840x2160";
    testsupport::ModuleSim module(options);
    testsupport::TempDir out;
    // A paired run writes nothing until both streams carry capture stamps,
    // which begin with each stream's first sender report: the module's
    // GStreamer sends it 1.25 to 3.75 s into the stream, and a 4K encoder on
    // a loaded machine (two cores, sanitizers) has been seen past 5 s.
    const int seconds = device == "both" ? 8 : 5;
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runProgram(ZENTRAV_ACQUIRE_PATH,
                                      {"--address", module.address(), "--device", device, "--seconds",
                                       std::to_string(seconds), "--out", out.path()},
                                      TOOL_TIMEOUT_S);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.exitStatus, 0) << describe(run);
    const std::vector<std::string> keys =
        device == "both" ? std::vector<std::string>{"color", "depth"} : std::vector<std::string>{device};
    const auto frames = expectFolderAgrees(out.path(), keys);
    for (const std::string& key : keys) {
        const Counts counts = countsOf(run.out, key);
        ASSERT_TRUE(counts.found) << key << "\n" << run.out;
        EXPECT_EQ(counts.acquired, counts.written + counts.dropped + counts.passedOver) << key << "\n" << run.out;
        EXPECT_GT(counts.written, 0u) << key;
        EXPECT_EQ(frames.at(key), counts.written) << key;
        const std::vector<double> stamps = stampsOf(out.path() + "/" + key + "-index.csv");
        ASSERT_FALSE(stamps.empty()) << key;
        EXPECT_LE(stamps.back() - stamps.front(), seconds + 0.5) << key << ": frames written come from the time asked";
    }
    // Opening, the time asked, one last frame written and the close: a busy
    // machine takes longer for each, but not a run's worth more.
    EXPECT_LT(took, seconds + 30.0) << describe(run);
    // A frame is 24 MiB here: a few dozen in memory at once is the bound's
    // margin; the whole run's frames (about 150) were over 3.5 GiB.
    EXPECT_LT(run.peakRssKb, 2L * 1024 * 1024) << "peak resident set " << run.peakRssKb << " kB";
    EXPECT_NE(run.out.find("3840 x 2160"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Devices, AcquireTimed, testing::Values("color", "both"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
