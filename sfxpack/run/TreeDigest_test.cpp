#include "sfxpack/run/TreeDigest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

class TreeDigestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/treedigest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        tree_ = root_ / "tree";
        MakeTree();
    }
    // A small prefix: a registry file, a DLL, a drive's link.
    void MakeTree()
    {
        fs::remove_all(tree_);
        fs::create_directories(tree_ / "drive_c" / "windows");
        Write("user.reg", "WINE REGISTRY Version 2\n");
        Write("drive_c/windows/a.dll", std::string(100000, 'a'));
        fs::create_symlink("../drive_c", tree_ / "c:");
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(tree_ / name, std::ios::binary) << text;
    }
    std::string Digest()
    {
        std::string digest, error;
        EXPECT_TRUE(DigestTree(tree_, &digest, &error)) << error;
        return digest;
    }

    fs::path root_, tree_;
};

TEST_F(TreeDigestTest, EveryKindOfChangeShows)
{
    const std::string booted = Digest();
    EXPECT_EQ(booted.size(), 64u);
    EXPECT_EQ(Digest(), booted);
    // Changes that keep a file's size, its CRC-32 or its name: the contents,
    // a mode, a link's target, a file for a folder.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a byte", [&] { Write("drive_c/windows/a.dll", "b" + std::string(99999, 'a')); }},
        {"a mode", [&] { fs::permissions(tree_ / "user.reg", fs::perms::owner_exec, fs::perm_options::add); }},
        {"a link", [&] {
             fs::remove(tree_ / "c:");
             fs::create_symlink("../drive_d", tree_ / "c:");
         }},
        {"a new file", [&] { Write("drive_c/new.txt", ""); }},
    };
    for (const auto& [what, change] : changes) {
        MakeTree();
        change();
        EXPECT_NE(Digest(), booted) << what;
    }
}

TEST_F(TreeDigestTest, ACopyIsTheTreeAndTakesItsDigest)
{
    std::string digest, error;
    ASSERT_TRUE(CopyTreeWithDigest(tree_, root_ / "copy", (uid_t)-1, (gid_t)-1, &digest, &error)) << error;
    EXPECT_EQ(digest, Digest());
    std::string copied;
    ASSERT_TRUE(DigestTree(root_ / "copy", &copied, &error)) << error;
    EXPECT_EQ(copied, digest);
    EXPECT_EQ(fs::read_symlink(root_ / "copy" / "c:"), "../drive_c");
    // Nothing of it is followed: a link out of the tree stays a link.
    fs::create_symlink("/etc", tree_ / "out");
    ASSERT_TRUE(CopyTreeWithDigest(tree_, root_ / "copy2", (uid_t)-1, (gid_t)-1, &digest, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(root_ / "copy2" / "out"));
}

} // namespace
