// Files written whole or not at all, links in their way, and the words the
// tools use for a mistyped property and for everyday events.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Console.h"
#include "PngReader.h"
#include "PngWriter.h"
#include "PropertyNames.h"
#include "RunProgram.h"
#include "ToolEnvironment.h"
#include "WholeFile.h"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/whole-file-XXXXXX";
        _path = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return _path; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(_path)) found.push_back(entry.path().filename().string());
        return found;
    }

private:
    std::string _path;
};

std::string contentOf(const std::string& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(WholeFile, NothingIsSeenUnderTheNameUntilTheCommit) {
    Folder folder;
    const std::string path = folder.path() + "/pairs.csv";
    tools::WholeFile file;
    std::string error;
    ASSERT_TRUE(file.create(path, error)) << error;
    std::fputs("depth_file,color_file\n", file.stream());
    EXPECT_FALSE(fs::exists(path)) << "half a file is visible";
    ASSERT_EQ(folder.names().size(), 1u);
    EXPECT_TRUE(tools::isTemporaryName(folder.names()[0])) << folder.names()[0];
    ASSERT_TRUE(file.commit(error)) << error;
    EXPECT_EQ(contentOf(path), "depth_file,color_file\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"pairs.csv"});
}

TEST(WholeFile, AFileNotCommittedLeavesNothingAndTheOldFileStands) {
    Folder folder;
    const std::string path = folder.path() + "/color-index.csv";
    std::string error;
    ASSERT_TRUE(tools::writeWholeFile(path, "the earlier index\n", error)) << error;
    {
        tools::WholeFile file;
        ASSERT_TRUE(file.create(path, error)) << error;
        std::fputs("half of a new one", file.stream());
    }
    EXPECT_EQ(contentOf(path), "the earlier index\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"color-index.csv"});
}

// A link at the file's name, planted by someone else, is replaced; the file
// it points to keeps its content. Both writers go the same way.
TEST(WholeFile, ALinkAtTheNameIsReplacedAndNotWrittenThrough) {
    Folder folder;
    Folder elsewhere;
    const std::string victim = elsewhere.path() + "/victim";
    { std::ofstream(victim) << "precious"; }
    std::string error;
    const std::string csv = folder.path() + "/pairs.csv";
    const std::string png = folder.path() + "/color-0001.png";
    fs::create_symlink(victim, csv);
    fs::create_symlink(victim, png);
    ASSERT_TRUE(tools::writeWholeFile(csv, "a,b\n", error)) << error;
    const std::vector<std::uint8_t> rgb(4 * 3 * 3, 200);
    ASSERT_TRUE(tools::writeRgbPng(png, 4, 3, rgb.data(), {{"Title", "t"}}, error)) << error;
    EXPECT_EQ(contentOf(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(csv));
    EXPECT_FALSE(fs::is_symlink(png));
    EXPECT_EQ(contentOf(csv), "a,b\n");
    EXPECT_TRUE(readPng(png).ok);
}

TEST(WholeFile, AFailedWriteTellsTheSystemsReasonAndLeavesNothing) {
    Folder folder;
    const std::string path = folder.path() + "/depth-index.csv";
    tools::WholeFile file;
    std::string error;
    ASSERT_TRUE(file.create(path, error)) << error;
    file.noteWriteError(ENOSPC);
    EXPECT_FALSE(file.commit(error));
    EXPECT_EQ(error, path + ": No space left on device");
    EXPECT_TRUE(folder.names().empty());
    std::string missing;
    EXPECT_FALSE(tools::writeWholeFile(folder.path() + "/no/such/folder/x.csv", "x", missing));
    EXPECT_NE(missing.find("/no/such/folder/x.csv: No such file or directory"), std::string::npos) << missing;
}

TEST(WholeFile, TemporaryNamesAreHiddenAndTellThemselves) {
    EXPECT_TRUE(tools::isTemporaryName(".color-0001.png.123-0.part"));
    EXPECT_FALSE(tools::isTemporaryName("color-0001.png"));
    EXPECT_FALSE(tools::isTemporaryName("color-0001.part"));
    EXPECT_FALSE(tools::isTemporaryName(".part"));
}

// ------------------------------------------------------------ words

struct Mistyped {
    const char* label;
    const char* name;
    const char* expected;
};

class UnknownProperty : public testing::TestWithParam<Mistyped> {};

TEST_P(UnknownProperty, NamesTheNearestOrListsThemAll) {
    const std::vector<std::string> names = {
        "Transport", "UserName", "FrameTimestamp", "Ipv4Address", "CloseConnectionOnStop", "BasicAuthentication"};
    EXPECT_FALSE(tools::hasPropertyName(names, GetParam().name));
    EXPECT_EQ(tools::unknownPropertyText(GetParam().name, names), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UnknownProperty,
    testing::Values(Mistyped{"LetterCase", "transport", "no property transport; did you mean Transport?"},
                    Mistyped{"Slip", "FrameTimestmp", "no property FrameTimestmp; did you mean FrameTimestamp?"},
                    Mistyped{"Part", "Timestamp", "no property Timestamp; did you mean FrameTimestamp?"},
                    Mistyped{"OneLetterCase", "Username", "no property Username; did you mean UserName?"},
                    Mistyped{"NoneNear", "Bogus",
                             "no property Bogus; the properties are BasicAuthentication, CloseConnectionOnStop, "
                             "FrameTimestamp, Ipv4Address, Transport and UserName"}),
    [](const testing::TestParamInfo<Mistyped>& info) { return std::string(info.param.label); });

TEST(UnknownProperty, AKnownNameIsKnownAsSpelt) {
    EXPECT_TRUE(tools::hasPropertyName({"Transport", "UserName"}, "UserName"));
}

struct Said {
    const char* label;
    standin::MessageKind kind;
    const char* text;
    const char* shown;
};

class PluginWords : public testing::TestWithParam<Said> {};

// Capture stamps that begin and frames that come back are how a run goes:
// notes. A lost stream stays a warning.
TEST_P(PluginWords, EverydayEventsAreNotesAndTroubleIsAWarning) {
    standin::Message message;
    message.kind = GetParam().kind;
    message.text = GetParam().text;
    EXPECT_EQ(tools::formatMessage(message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PluginWords,
    testing::Values(
        Said{"CaptureStamps", standin::MessageKind::Warning,
             "[Depth Device]: From now on frames are stamped with the time the module at 127.0.0.5 captured them.",
             "note: [Depth Device]: From now on frames are stamped with the time the module at 127.0.0.5 captured "
             "them."},
        Said{"FramesAgain", standin::MessageKind::Warning,
             "[Color Device]: Frames come from the module at 127.0.0.5 again, after 3.2 s without frames.",
             "note: [Color Device]: Frames come from the module at 127.0.0.5 again, after 3.2 s without frames."},
        Said{"StreamLost", standin::MessageKind::Warning,
             "[Color Device]: The stream from the module at 127.0.0.5 is lost.",
             "warning: [Color Device]: The stream from the module at 127.0.0.5 is lost."},
        Said{"AnError", standin::MessageKind::Error, "[Color Device]: Frames come from the module at 127.0.0.5 again.",
             "error: [Color Device]: Frames come from the module at 127.0.0.5 again."}),
    [](const testing::TestParamInfo<Said>& info) { return std::string(info.param.label); });

TEST(Console, NotesAreNotCountedAsWarnings) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    tools::Console console(sink);
    standin::Message note;
    note.kind = standin::MessageKind::Warning;
    note.text = "[Color Device]: Frames come from the module at 127.0.0.5 again, after 1.0 s without frames.";
    standin::Message warning = note;
    warning.text = "[Color Device]: The stream is lost.";
    console.message(note);
    console.message(warning);
    EXPECT_EQ(console.warnings(), 1);
    std::fclose(sink);
}

// The module simulator and its launcher come with the tools, and tell their
// version as the tools do.
TEST(ModulePrograms, TellTheirVersion) {
    for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
             {"zentrav-module-sim", ZENTRAV_MODULE_SIM_PATH}, {"zentrav-with-module", ZENTRAV_WITH_MODULE_PATH}}) {
        const ProgramRun run = runProgram(path, {"--version"}, 60);
        EXPECT_EQ(run.exitStatus, 0) << name << "\n" << run.err;
        EXPECT_EQ(run.out.rfind(name + " " + tools::toolsVersion() + "\n", 0), 0u) << name << "\n" << run.out;
        const ProgramRun help = runProgram(path, {"--help"}, 60);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << name << "'s help\n" << help.out;
    }
}

}  // namespace
