// The command line: prefixes, case, repeats and values that do not fit.
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "stub/startup/Globals.h"
#include "stub/startup/Options.h"

namespace {

// One command line and the values that the three globals must hold after it; an empty string means
// the option is absent, bare or too long.
struct OptionCase {
    std::vector<std::string> arguments; // argv[1] onwards
    int silent;
    std::string password, logPath;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, Read)
{
    const OptionCase& c = GetParam();
    // ReadOptions sets only what it finds and clears nothing else, so a value left by the previous
    // case would show up here.
    g_bSilent = 0;
    g_szPasswordArg[0] = '\0';
    g_szLogPath[0] = '\0';
    std::vector<char*> argv;
    // Fills argv[0], which ReadOptions skips by starting at 1.
    argv.push_back(const_cast<char*>("STUB.EXE"));
    // By reference: the pointers must stay valid until ReadOptions has run, and a copy would die
    // with each pass.
    for (const std::string& argument : c.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    ReadOptions((int)argv.size(), argv.data());
    EXPECT_EQ(c.silent, g_bSilent);
    EXPECT_EQ(c.password, g_szPasswordArg);
    EXPECT_EQ(c.logPath, g_szLogPath);
}

// The longest that fits: 39 characters and the terminator fill the 40 bytes. One more gives strlen
// 40, which is not below 40, so the buffer is emptied.
const std::string kPassword39(39, 'p');
// 3 + 256 = 259 characters, which with the terminator fill MAX_PATH.
const std::string kPath259 = "C:\\" + std::string(256, 'l');

INSTANTIATE_TEST_SUITE_P(CommandLines, Options, ::testing::Values(
    OptionCase{{}, 0, "", ""},
    OptionCase{{"-s"}, 1, "", ""},
    OptionCase{{"-silent"}, 1, "", ""},
    OptionCase{{"-sms"}, 1, "", ""},
    OptionCase{{"-S", "-P", "/s", "/pX", "s"}, 0, "", ""},
    OptionCase{{"-f", "-f1x", "-F2x"}, 0, "", ""},
    OptionCase{{"-f2"}, 0, "", ""},
    OptionCase{{"-f2C:\\LOG\\A.LOG", "-s"}, 1, "", "C:\\LOG\\A.LOG"},
    OptionCase{{"-f2a.log", "-f2b.log"}, 0, "", "b.log"},
    OptionCase{{"-p"}, 0, "", ""},
    OptionCase{{"-pabc", "-s", "-pxyz"}, 1, "xyz", ""},
    OptionCase{{"-pa b"}, 0, "a b", ""},
    OptionCase{{"-p" + kPassword39}, 0, kPassword39, ""},
    OptionCase{{"-f2" + kPath259}, 0, "", kPath259},
    // a value that does not fit counts as empty; a later one still wins
    OptionCase{{"-pgood", "-p" + kPassword39 + "x"}, 0, "", ""},
    OptionCase{{"-p" + kPassword39 + "x", "-pgood"}, 0, "good", ""},
    OptionCase{{"-f2a.log", "-f2" + kPath259 + "x"}, 0, "", ""}));

} // namespace
