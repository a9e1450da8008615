#include "sfxpack/package/Stub.h"

#include <errno.h>
#include <stdio.h>
#include <stdint.h>

#include <vector>

#include "sfxpack/platform/File.h"
#include "format/PackageFormat.h"
#include "sfxpack/platform/Platform.h"
#include "format/Utf16.h"
#include "format/VersionInfo.h"

std::string StubFileName(const std::string& arch)
{
    return arch == "x64" ? "sfxstub64.exe" : "sfxstub.exe";
}

std::string DescribeStubArch(uint16_t machine)
{
    switch (machine) {
    case PE_MACHINE_I386:
        return "x86 stub (32-bit Windows)";
    case PE_MACHINE_AMD64:
        return "x64 stub (64-bit Windows)";
    default:
        char text[48];
        snprintf(text, sizeof text, "stub for machine 0x%04X", machine);
        return text;
    }
}

bool LoadStub(const std::string& path, const std::string& arch, bool archChecked, Stub* stub, Failure* failure)
{
    fs::path file = path.empty() ? ExecutablePath().parent_path() / StubFileName(arch) : PathFromUtf8(path);
    std::string name = Utf8FromPath(file);
    stub->Path = file;
    std::string error;
    if (!ReadWholeFile(file, &stub->Bytes, &error)) {
        *failure = BadInput(name, "cannot read the stub: " + error);
        return false;
    }
    // The descriptor's DataOffset and PackageSize are signed 32-bit.
    if (stub->Bytes.size() >= (size_t)PACKAGE_SIZE_MAX) {
        *failure = BadInput(name, "the stub is 2 GiB or more");
        return false;
    }
    const unsigned char* data = (const unsigned char*)stub->Bytes.data();
    int result = LocatePeLayout(data, (uint32_t)stub->Bytes.size(), &stub->Layout);
    if (result != PE_OK) {
        *failure = BadInput(name, std::string("not a usable stub: ") + DescribePeResult(result));
        return false;
    }
    const PeLayout& layout = stub->Layout;
    const char* stubArch = PeArchName(layout.Machine);
    if (!stubArch) {
        *failure = BadInput(name, "not a usable stub: it is a program for neither 32-bit nor 64-bit x86 Windows");
        return false;
    }
    if (archChecked && arch != stubArch) {
        *failure = BadInput(name, std::string("is the ") + stubArch + " stub, and the package is for " + arch +
                                      " (--arch " + arch + ")");
        return false;
    }
    if (layout.DescriptorSize < DESCRIPTOR_RECORD_SIZE) {
        *failure = BadInput(name, "not a usable stub: the descriptor resource is " +
                                      std::to_string(layout.DescriptorSize) + " bytes, not " +
                                      std::to_string(DESCRIPTOR_RECORD_SIZE));
        return false;
    }
    for (int i = 0; i < DESCRIPTOR_RECORD_SIZE; i++) {
        if (data[layout.DescriptorOffset + i] != 0) {
            *failure = BadInput(name, "not a usable stub: its descriptor is filled in (is it a package already?)");
            return false;
        }
    }
    if (layout.CertificateOffset != 0 || layout.CertificateSize != 0) {
        *failure = BadInput(name, "not a usable stub: it is signed; sign the package after building it instead");
        return false;
    }
    if (stub->Bytes.size() != layout.ImageEnd) {
        *failure = BadInput(name, stub->Bytes.size() > layout.ImageEnd
                                      ? "not a usable stub: it has " +
                                            std::to_string(stub->Bytes.size() - layout.ImageEnd) +
                                            " bytes after its image (is it a package already?)"
                                      : "not a usable stub: the file ends inside its image");
        return false;
    }
    return true;
}

// The stub pads the product name and the file description to a fixed size,
// so the package's product name goes over them in place wherever it fits; a
// stub without such a field, or with one too small, keeps its own text.
void SetVersionTexts(const std::string& productUtf8, Stub* stub)
{
    unsigned char* data = (unsigned char*)&stub->Bytes[0];
    uint32_t size = (uint32_t)stub->Bytes.size();
    for (const char* key : {"ProductName", "FileDescription"}) {
        VersionString field;
        if (LocateVersionString(data, size, key, &field) != VERSION_OK || field.Capacity == 0)
            continue;
        std::vector<uint16_t> text(field.Capacity - 1);
        int length = Utf16FromUtf8(productUtf8.data(), (uint32_t)productUtf8.size(), text.data(),
                                   (uint32_t)text.size());
        if (length >= 0)
            WriteVersionString(data, size, &field, text.data(), (uint32_t)length);
    }
}

bool WritePackageChecksum(File* package, const std::string& path, const PeLayout& layout, Failure* failure)
{
    uint32_t sum;
    if (!ComputePeChecksum(package, layout.ChecksumOffset, &sum)) {
        *failure = BadInput(path, "cannot read the package again: " + ErrorText(errno));
        return false;
    }
    unsigned char field[4];
    WriteLE32(field, sum);
    if (!package->Seek(layout.ChecksumOffset) || !package->Write(field, sizeof field) || !package->Flush()) {
        *failure = BadInput(path, "cannot write: " + ErrorText(errno));
        return false;
    }
    return true;
}
