// The tools' credential hygiene, piece by piece: what a log line keeps and
// what it loses, where the password comes from, and the warning about a
// password file that others can read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CredentialLog.h"
#include "Options.h"

namespace {

constexpr const char* kUser = "operator";
constexpr const char* kPassword = "pa:ss w/rd@1";
constexpr const char* kBasic = "b3BlcmF0b3I6cGE6c3Mgdy9yZEAx";  // base64 of "operator:pa:ss w/rd@1"

struct LineCase {
    const char* name;
    std::string line;
    std::string hidden;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class HiddenLine : public testing::TestWithParam<LineCase> {};

TEST_P(HiddenLine, LosesTheCredentialsAndKeepsTheRest) {
    const LineCase& c = GetParam();
    const std::vector<std::string> secrets = tools::secretFormsOf(kUser, kPassword);
    EXPECT_EQ(tools::withCredentialsHidden(c.line, secrets), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HiddenLine,
    testing::Values(
        LineCase{"DumpedBasicHeader", "dump_key_value:<rtspsrc0>    key: 'Authorization', value: 'Basic Zm9vOmJhcg=='",
                 "dump_key_value:<rtspsrc0>    key: 'Authorization', value: 'Basic <hidden>'"},
        LineCase{"SentRequest",
                 "OPTIONS rtsp://127.0.0.5/color RTSP/1.0\\r\\nCSeq: 2\\r\\nauthorization: Basic abc\\r\\n",
                 "OPTIONS rtsp://127.0.0.5/color RTSP/1.0\\r\\nCSeq: 2\\r\\nauthorization: Basic <hidden>\\r\\n"},
        LineCase{"DigestHeader",
                 "Authorization: Digest username=\"operator\", realm=\"m\", nonce=\"1\", response=\"ab12\"\n",
                 "Authorization: Digest <hidden>\n"},
        LineCase{"HeaderWithoutScheme", "Proxy-Authorization: 0123abcd", "Proxy-Authorization: <hidden>"},
        LineCase{"ThePasswordAnywhere", std::string("user-pw set to ") + kPassword + " now",
                 "user-pw set to <hidden> now"},
        LineCase{"ItsBasicFormAnywhere", std::string("blob ") + kBasic + " end", "blob <hidden> end"},
        LineCase{"PercentEncodedInAUrl", "rtsp://operator:pa%3Ass%20w%2Frd%401@127.0.0.5/color",
                 "rtsp://operator:<hidden>@127.0.0.5/color"},
        LineCase{"AnyUrlPassword", "location 'rtsp://admin:other-secret@127.0.0.9:554/depth' and http://a:b@h/",
                 "location 'rtsp://admin:<hidden>@127.0.0.9:554/depth' and http://a:<hidden>@h/"},
        LineCase{"UrlUserAloneStays", "rtsp://admin@127.0.0.9/depth", "rtsp://admin@127.0.0.9/depth"},
        LineCase{"NothingToHide", "0:00:00.1 rtspsrc gstrtspsrc.c:1: WWW-Authenticate: Basic realm=\"m\"",
                 "0:00:00.1 rtspsrc gstrtspsrc.c:1: WWW-Authenticate: Basic realm=\"m\""}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(SecretForms, ThePasswordItsUrlFormsAndItsBasicFormLongestFirst) {
    const std::vector<std::string> forms = tools::secretFormsOf(kUser, kPassword);
    for (const std::string& expected :
         {std::string(kPassword), std::string(kBasic), std::string("pa%3Ass%20w%2Frd%401")})
        EXPECT_NE(std::find(forms.begin(), forms.end(), expected), forms.end()) << expected;
    for (std::size_t i = 1; i < forms.size(); ++i) EXPECT_GE(forms[i - 1].size(), forms[i].size());
    EXPECT_TRUE(tools::secretFormsOf(kUser, "").empty()) << "no password, nothing to hide";
}

// A file others can read is taken, with a warning that names it and its mode.
TEST(AcquireOptions, PasswordFileReadableByOthersIsWarnedAboutAndStillTaken) {
    struct Row {
        mode_t mode;
        const char* shown;  // null: no warning
    };
    char path[] = "/tmp/tool-password-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    { std::ofstream(path) << kPassword << "\n"; }
    for (const Row& row : {Row{0600, nullptr}, Row{0400, nullptr}, Row{0640, "0640"}, Row{0644, "0644"},
                           Row{0604, "0604"}, Row{0620, nullptr}}) {
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(chmod(path, row.mode), 0);
        const tools::ParsedOptions parsed =
            tools::parseAcquireOptions({"--address", "127.0.0.7", "--password-file", path}, "/default/adaptor.so");
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_TRUE(parsed.options.setsProperty("Password"));
        if (row.shown == nullptr) {
            EXPECT_TRUE(parsed.options.warnings.empty()) << parsed.options.warnings.front();
            continue;
        }
        ASSERT_EQ(parsed.options.warnings.size(), 1u);
        const std::string& warning = parsed.options.warnings.front();
        EXPECT_NE(warning.find(std::string("'") + path + "'"), std::string::npos) << warning;
        EXPECT_NE(warning.find(std::string("mode ") + row.shown), std::string::npos) << warning;
        EXPECT_EQ(warning.find(kPassword), std::string::npos) << warning;
    }
    std::remove(path);
}

// ZENTRAV_PASSWORD as the tool took it: the password unless a file gives one.
TEST(AcquireOptions, EnvironmentPasswordUnlessAFileGivesOne) {
    char path[] = "/tmp/tool-password-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    { std::ofstream(path) << "from-the-file\n"; }
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> environment;
        const char* password;  // null: none set
    };
    const std::vector<std::string> base = {"--address", "127.0.0.7"};
    std::vector<std::string> withFile = base;
    withFile.insert(withFile.end(), {"--password-file", path});
    for (const Row& row : {Row{base, std::string("from-env"), "from-env"}, Row{base, std::string(""), ""},
                           Row{base, std::nullopt, nullptr}, Row{withFile, std::string("from-env"), "from-the-file"}}) {
        const tools::ParsedOptions parsed = tools::parseAcquireOptions(row.args, "/d.so", row.environment);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        std::vector<std::string> passwords;
        for (const auto& property : parsed.options.properties)
            if (property.first == "Password") passwords.push_back(property.second);
        if (row.password == nullptr) {
            EXPECT_TRUE(passwords.empty());
        } else {
            EXPECT_EQ(passwords, std::vector<std::string>{row.password});
        }
    }
    std::remove(path);
}

}  // namespace
