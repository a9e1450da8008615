#include "sfxpack/platform/TemporaryOutput.h"

#include <gtest/gtest.h>

namespace {

std::string ReadAll(const fs::path& path)
{
    std::string bytes, error;
    EXPECT_TRUE(ReadWholeFile(path, &bytes, &error)) << error;
    return bytes;
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    File file;
    std::string error;
    ASSERT_TRUE(file.Open(path, File::CREATE, &error)) << error;
    ASSERT_TRUE(file.Write(bytes.data(), bytes.size()));
    ASSERT_TRUE(file.Close(&error)) << error;
}

// What stands under the temporary name before a build (a link planted in a
// folder others write to, or a file a killed build left) is never written
// through: the package goes to a file made anew, and the link's target
// keeps its bytes.
TEST(TemporaryOutput, MakesItsFileAnewWhateverStandsUnderItsName)
{
    fs::path folder = fs::temp_directory_path() / ("sfxpack-temporary-output-" + std::to_string(ProcessId()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path victim = folder / "victim.txt";
    WriteAll(victim, "keep me");

    for (const char* planted : {"link", "file"}) {
        const fs::path target = folder / "out.exe";
        TemporaryOutput output(target);
        fs::remove(output.Path());
        if (std::string(planted) == "link")
            fs::create_symlink(victim, output.Path());
        else
            WriteAll(output.Path(), "left by a killed build, and longer than the package");

        std::string error;
        ASSERT_TRUE(output.Open(&error)) << planted << ": " << error;
        ASSERT_TRUE(output.Output()->Write("package", 7));
        ASSERT_TRUE(output.Finish(7, &error)) << error;
        ASSERT_TRUE(output.Commit(&error)) << error;

        EXPECT_EQ(ReadAll(target), "package") << planted;
        EXPECT_EQ(ReadAll(victim), "keep me") << planted;
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target))) << planted;
        fs::remove(target);
    }
    fs::remove_all(folder);
}

} // namespace
