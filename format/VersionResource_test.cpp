// The version tree read, changed and written back; the version numbers;
// the manifest's execution level.
#include "format/VersionResource.h"

#include <gtest/gtest.h>

#include <string>

#include "format/ByteOrder.h"
#include "format/Manifest.h"
#include "format/VersionInfo.h"

namespace {

VersionBlock Text(const std::u16string& key, const std::u16string& value)
{
    VersionBlock block;
    SetVersionText(&block, key, value); // a throw-away tree: only its table's node is wanted
    return block.Children[0].Children[0].Children[0];
}

// A tree as the stub carries it: fixed information, one string table with
// the product name padded, and the translation.
VersionBlock StubLikeTree()
{
    VersionBlock root;
    root.Key = u"VS_VERSION_INFO";
    root.ValueLength = VERSION_FIXED_INFO_SIZE;
    root.Value.assign(VERSION_FIXED_INFO_SIZE, '\0');
    WriteLE32((unsigned char*)&root.Value[0], VERSION_FIXED_SIGNATURE);
    WriteLE32((unsigned char*)&root.Value[8], 0x00000001); // 0.1.0.0
    VersionBlock info, table, var, translation;
    info.Key = u"StringFileInfo";
    info.Type = 1;
    table.Key = u"040904B0";
    table.Type = 1;
    table.Children = {Text(u"FileDescription", u"Zolvane Self-extracting EXE   "), Text(u"FileVersion", u"0.1.0"),
                      Text(u"ProductName", u"Zolvane Self-extracting EXE   ")};
    info.Children = {table};
    var.Key = u"VarFileInfo";
    var.Type = 1;
    translation.Key = u"Translation";
    translation.ValueLength = 4;
    translation.Value = std::string("\x09\x04\xB0\x04", 4);
    var.Children = {translation};
    root.Children = {info, var};
    return root;
}

TEST(VersionTree, WritesWhatTheLocatorAndTheReaderFindAgain)
{
    VersionBlock root = StubLikeTree();
    SetFileVersion(&root, VersionNumber{{1, 2, 3, 4}});
    SetProductVersion(&root, VersionNumber{{5, 6, 7, 65535}});
    SetVersionText(&root, u"productname", u"Caf\u00e9 \U0001F600");
    SetVersionText(&root, u"CompanyName", u"Zolvane Tools");
    std::string data, error;
    ASSERT_TRUE(WriteVersionTree(root, &data, &error)) << error;
    EXPECT_EQ(ReadLE16((const unsigned char*)data.data()), data.size());

    VersionBlock again;
    ASSERT_TRUE(ReadVersionTree(data, &again, &error)) << error;
    EXPECT_EQ(VersionNumberText(FileVersionOf(again)), "1.2.3.4");
    EXPECT_EQ(VersionNumberText(ProductVersionOf(again)), "5.6.7.65535");
    auto texts = VersionTexts(again);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].second, u"Zolvane Self-extracting EXE   ") << "what no option names stays";
    EXPECT_EQ(texts[2].first, u"ProductName") << "the key keeps its spelling";
    EXPECT_EQ(texts[2].second, u"Caf\u00e9 \U0001F600");
    EXPECT_EQ(again.Children[0].Children[0].Children[2].ValueLength, 8u) << "its 7 units and the terminator";
    EXPECT_EQ(texts[3], std::make_pair(std::u16string(u"CompanyName"), std::u16string(u"Zolvane Tools")));
    EXPECT_EQ(again.Children[1].Children[0].Value, std::string("\x09\x04\xB0\x04", 4));

    // The tree of nodes reads with the format library's node reader too:
    // each text's wValueLength counts its units and the terminator.
    VersionNode node;
    uint32_t at = 0;
    ASSERT_TRUE(ReadVersionNode((const unsigned char*)data.data(), 0, at, (uint32_t)data.size(), &node));
    EXPECT_EQ(node.ValueLength, 52u);
    EXPECT_EQ(node.Value % 4, 0u);
}

TEST(VersionTree, RefusesWhatIsNoVersionInformation)
{
    std::string data, error;
    ASSERT_TRUE(WriteVersionTree(StubLikeTree(), &data, &error));
    VersionBlock root;
    std::string renamed = data;
    renamed[6] = 'W';
    EXPECT_FALSE(ReadVersionTree(renamed, &root, &error));
    std::string cut = data.substr(0, data.size() - 1);
    EXPECT_FALSE(ReadVersionTree(cut, &root, &error));
    EXPECT_FALSE(ReadVersionTree("", &root, &error));

    VersionBlock large = StubLikeTree();
    SetVersionText(&large, u"Comments", std::u16string(32000, u'x'));
    EXPECT_TRUE(WriteVersionTree(large, &data, &error)) << error;
    SetVersionText(&large, u"LegalTrademarks", std::u16string(1000, u'y'));
    EXPECT_FALSE(WriteVersionTree(large, &data, &error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
}

TEST(ParseVersionNumber, FourNumbersOf16BitsAlone)
{
    const struct {
        const char* Text;
        bool Valid;
    } cases[] = {
        {"1.2.3.4", true},     {"0.0.0.0", true},   {"65535.65535.65535.65535", true}, {"001.2.3.4", true},
        {"1.2.3", false},      {"1.2.3.4.5", false}, {"1.2.3.65536", false},            {"1..3.4", false},
        {"1.2.3.4 ", false},   {"v1.2.3.4", false},  {"1.2.3.-4", false},               {"", false},
        {"1.2.3.4a", false},   {"1.2.3.0000000001", false},
    };
    for (const auto& c : cases) {
        VersionNumber number;
        EXPECT_EQ(ParseVersionNumber(c.Text, &number), c.Valid) << c.Text;
    }
    VersionNumber number;
    ASSERT_TRUE(ParseVersionNumber("10.20.30.40", &number));
    EXPECT_EQ(VersionNumberText(number), "10.20.30.40");
}

TEST(Utf8FromUtf16Text, RoundTripsAndReplacesLoneSurrogates)
{
    std::u16string text;
    ASSERT_TRUE(Utf16FromUtf8Text("caf\xC3\xA9 \xF0\x9F\x98\x80", &text));
    EXPECT_EQ(text, u"caf\u00e9 \U0001F600");
    EXPECT_EQ(Utf8FromUtf16Text(text), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8FromUtf16Text(std::u16string(1, (char16_t)0xD800)), "\xEF\xBF\xBD");
    EXPECT_FALSE(Utf16FromUtf8Text("\xC0\xAF", &text));
}

const char STUB_MANIFEST[] =
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
    "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "  </requestedPrivileges></security></trustInfo>\n"
    "</assembly>\n";

TEST(ExecutionLevel, IsReplacedAndNothingElse)
{
    std::string manifest = STUB_MANIFEST;
    EXPECT_EQ(ExecutionLevel(manifest), "asInvoker");
    ASSERT_TRUE(SetExecutionLevel(&manifest, "requireAdministrator"));
    std::string expected = STUB_MANIFEST;
    expected.replace(expected.find("asInvoker"), 9, "requireAdministrator");
    EXPECT_EQ(manifest, expected);
    EXPECT_EQ(ExecutionLevel(manifest), "requireAdministrator");

    // Other spellings of the same element.
    EXPECT_EQ(ExecutionLevel("<v3:requestedExecutionLevel uiAccess='false'\n level = 'highestAvailable' />"),
              "highestAvailable");
    EXPECT_EQ(ExecutionLevel("<requestedExecutionLevelX level=\"asInvoker\"/>"), "");
    EXPECT_EQ(ExecutionLevel("<requestedPrivileges/>"), "");
    EXPECT_EQ(ExecutionLevel("<requestedExecutionLevel uiAccess=\"false\"/>"), "");
    std::string none = "<assembly/>";
    EXPECT_FALSE(SetExecutionLevel(&none, "asInvoker"));
    EXPECT_EQ(none, "<assembly/>");
}

} // namespace
