#include "format/PeResource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "format/ByteOrder.h"
#include "format/PackageFormat.h"

namespace {

using Bytes = std::vector<unsigned char>;

#ifdef SFX_PE_FIXTURES
// Executables made by the build from testdata/pe: tiny.c alone (plain), and
// with descriptor.rc (404 zero bytes, as in the stub), large.rc (1000
// bytes, word i = i, behind decoys) and none.rc (decoys only); all 32-bit,
// and descriptor64.exe, the one with descriptor.rc for 64-bit Windows.
Bytes Fixture(const char* name)
{
    std::ifstream in(std::string(SFX_PE_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
#define REQUIRE_FIXTURES()
#else
Bytes Fixture(const char*)
{
    return Bytes();
}
#define REQUIRE_FIXTURES() GTEST_SKIP() << "no i686-w64-mingw32-gcc to build the executables"
#endif

int Locate(const Bytes& file, PeLayout* layout)
{
    return LocatePeLayout(file.data(), (uint32_t)file.size(), layout);
}

// File offset of the data directory entry of the given index (PE32).
size_t DataDirectoryEntry(const Bytes& file, int index)
{
    uint32_t pe = ReadLE32(file.data() + 0x3C);
    return pe + 4 + 20 + 96 + (size_t)index * 8;
}

class PeLocatorOfEitherStub : public testing::TestWithParam<std::pair<const char*, uint16_t>> {};

// PE32 and PE32+: the optional headers differ in size and the data
// directories lie at other offsets; the machine tells the stubs apart.
TEST_P(PeLocatorOfEitherStub, FindsThePlaceholderAsTheStubCarriesIt)
{
    REQUIRE_FIXTURES();
    Bytes file = Fixture(GetParam().first);
    PeLayout layout;
    ASSERT_EQ(Locate(file, &layout), PE_OK);
    EXPECT_EQ(layout.Machine, GetParam().second);
    EXPECT_STREQ(PeArchName(layout.Machine), GetParam().second == PE_MACHINE_I386 ? "x86" : "x64");
    EXPECT_EQ(layout.DescriptorSize, (uint32_t)DESCRIPTOR_RECORD_SIZE);
    ASSERT_LE(layout.DescriptorOffset + layout.DescriptorSize, file.size());
    for (uint32_t i = 0; i < layout.DescriptorSize; i++)
        ASSERT_EQ(file[layout.DescriptorOffset + i], 0) << i;
    // A stripped image ends with its last section; nothing is signed.
    EXPECT_EQ(layout.ImageEnd, file.size());
    EXPECT_EQ(layout.ImageEndWithCertificate, file.size());
    EXPECT_EQ(layout.CertificateOffset, 0u);
    EXPECT_EQ(layout.CertificateSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Stubs, PeLocatorOfEitherStub,
                         testing::Values(std::make_pair("descriptor.exe", (uint16_t)PE_MACHINE_I386),
                                         std::make_pair("descriptor64.exe", (uint16_t)PE_MACHINE_AMD64)));

TEST(PeLocator, OtherMachinesHaveNoArchName)
{
    EXPECT_EQ(PeArchName(0x1C4), nullptr); // ARMv7 Thumb-2
    EXPECT_EQ(PeArchName(0), nullptr);
}

TEST(PeLocator, PicksTheRightResourceAtEveryLevel)
{
    REQUIRE_FIXTURES();
    Bytes file = Fixture("large.exe");
    PeLayout layout;
    ASSERT_EQ(Locate(file, &layout), PE_OK);
    ASSERT_EQ(layout.DescriptorSize, 1000u);
    ASSERT_LE(layout.DescriptorOffset + layout.DescriptorSize, file.size());
    for (uint32_t i = 0; i < 500; i++)
        ASSERT_EQ(ReadLE16(file.data() + layout.DescriptorOffset + i * 2), i) << i;
    EXPECT_EQ(layout.ImageEnd, file.size());
}

TEST(PeLocator, MissingDescriptor)
{
    REQUIRE_FIXTURES();
    PeLayout layout;
    Bytes none = Fixture("none.exe");
    EXPECT_EQ(Locate(none, &layout), PE_NO_DESCRIPTOR);
    EXPECT_EQ(layout.ImageEnd, none.size()); // still known: the builder reports it
    Bytes plain = Fixture("plain.exe");
    EXPECT_EQ(Locate(plain, &layout), PE_NO_RESOURCES);
    EXPECT_EQ(layout.ImageEnd, plain.size());
}

TEST(PeLocator, CertificateTable)
{
    REQUIRE_FIXTURES();
    Bytes file = Fixture("descriptor.exe");
    const uint32_t imageEnd = (uint32_t)file.size();
    WriteLE32(file.data() + DataDirectoryEntry(file, 4), imageEnd);
    WriteLE32(file.data() + DataDirectoryEntry(file, 4) + 4, 0x208);
    file.insert(file.end(), 0x208, 0xCC);
    PeLayout layout;
    ASSERT_EQ(Locate(file, &layout), PE_OK);
    EXPECT_EQ(layout.CertificateOffset, imageEnd);
    EXPECT_EQ(layout.CertificateSize, 0x208u);
    EXPECT_EQ(layout.ImageEnd, imageEnd);
    EXPECT_EQ(layout.ImageEndWithCertificate, imageEnd + 0x208u);
    EXPECT_EQ(layout.DescriptorSize, (uint32_t)DESCRIPTOR_RECORD_SIZE);

    // A table that would end past 4 GiB does not wrap around.
    WriteLE32(file.data() + DataDirectoryEntry(file, 4), 0xFFFFFF00u);
    ASSERT_EQ(Locate(file, &layout), PE_OK);
    EXPECT_EQ(layout.ImageEndWithCertificate, 0xFFFFFFFFu);
}

TEST(PeLocator, TruncatedFiles)
{
    REQUIRE_FIXTURES();
    const Bytes file = Fixture("large.exe");
    PeLayout full;
    ASSERT_EQ(Locate(file, &full), PE_OK);
    // A prefix succeeds only when it holds the resource's data, and then
    // gives the same answer.
    for (size_t length = 0; length < file.size(); length++) {
        PeLayout layout;
        int result = LocatePeLayout(file.data(), (uint32_t)length, &layout);
        if (result == PE_OK) {
            EXPECT_GE(length, (size_t)full.DescriptorOffset + full.DescriptorSize);
            EXPECT_EQ(layout.DescriptorOffset, full.DescriptorOffset);
            EXPECT_EQ(layout.DescriptorSize, full.DescriptorSize);
        } else {
            EXPECT_LT(length, (size_t)full.DescriptorOffset + full.DescriptorSize) << length;
        }
    }
}

TEST(PeLocator, DamagedHeadersNeverReadOutside)
{
    REQUIRE_FIXTURES();
    const Bytes file = Fixture("large.exe");
    PeLayout full;
    ASSERT_EQ(Locate(file, &full), PE_OK);
    // Every byte of the headers and of the resource section, spoilt in turn.
    std::vector<size_t> positions;
    for (size_t i = 0; i < 1024 && i < file.size(); i++)
        positions.push_back(i);
    for (size_t i = full.DescriptorOffset > 2048 ? full.DescriptorOffset - 2048 : 0;
         i < full.DescriptorOffset && i < file.size(); i++)
        positions.push_back(i);
    for (size_t position : positions) {
        for (unsigned char flip : {0xFF, 0x80, 0x01}) {
            Bytes spoilt = file;
            spoilt[position] ^= flip;
            PeLayout layout;
            if (Locate(spoilt, &layout) == PE_OK) {
                EXPECT_LE((uint64_t)layout.DescriptorOffset + layout.DescriptorSize, spoilt.size()) << position;
            }
        }
    }
}

TEST(PeLocator, NotExecutables)
{
    PeLayout layout;
    const std::vector<Bytes> cases = {
        {}, {'M', 'Z'}, Bytes(64, 0), Bytes(4096, 'M'),
        {0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
    for (const Bytes& bytes : cases)
        EXPECT_EQ(Locate(bytes, &layout), PE_NOT_PE) << bytes.size();

    // An MZ header whose PE offset points past the end, or at no PE signature.
    Bytes mz(128, 0);
    mz[0] = 'M';
    mz[1] = 'Z';
    WriteLE32(mz.data() + 0x3C, 0xFFFFFFF0u);
    EXPECT_EQ(Locate(mz, &layout), PE_TRUNCATED);
    WriteLE32(mz.data() + 0x3C, 64);
    EXPECT_EQ(Locate(mz, &layout), PE_NOT_PE);
}

TEST(PeLocator, ResultTexts)
{
    for (int result : {PE_OK, PE_NOT_PE, PE_TRUNCATED, PE_NO_RESOURCES, PE_NO_DESCRIPTOR, PE_BAD_RESOURCES})
        EXPECT_STRNE(DescribePeResult(result), DescribePeResult(-100)) << result;
}

} // namespace
