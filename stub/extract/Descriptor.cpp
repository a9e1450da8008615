// The package descriptor: resource 1024 "MYRESOURCE" of the stub's own module.
#include "stub/extract/Descriptor.h"

#include <string.h>

#include "format/ByteOrder.h"
#include "format/Scramble.h"
#include "stub/startup/Globals.h"

char g_szExpectedPassword[PASSWORD_BUFFER_SIZE];
int g_nTotalBlocks;

ExtractOutcome LoadPackageDescriptor(HINSTANCE hInstance, PackageDescriptor* descriptor)
{
    HRSRC resource = FindResourceA(hInstance, DESCRIPTOR_RESOURCE_NAME, "#1024");
    if (!resource)
        return EXTRACT_NO_DESCRIPTOR;
    HGLOBAL loaded = LoadResource(hInstance, resource);
    if (!loaded)
        return EXTRACT_NO_DESCRIPTOR;
    const unsigned char* record = (const unsigned char*)LockResource(loaded);
    if (!record)
        return EXTRACT_NO_DESCRIPTOR;

    if (ReadLE32(record + OFFSET_RECORD_SIZE) != DESCRIPTOR_RECORD_SIZE ||
        ReadLE32(record + OFFSET_FORMAT_VERSION) != DESCRIPTOR_FORMAT_VERSION)
        return EXTRACT_BAD_DESCRIPTOR;

    // Everything is copied out first: the resource's own bytes stay as they are.
    PackageDescriptor copy;
    DecodeDescriptor(record, &copy);
    DescrambleDescriptorTexts(&copy);
    GlobalUnlock(loaded);
    FreeResource(loaded);

    // A text without its terminator within the field is outside the format;
    // reading it would run past the field, so the descriptor is refused
    // before anything is stored.
    if (DescriptorTextLength(copy.Password, PASSWORD_FIELD_SIZE) < 0 ||
        DescriptorTextLength(copy.SetupCommand, SETUP_COMMAND_FIELD_SIZE) < 0 ||
        DescriptorTextLength(copy.ProductName, PRODUCT_NAME_FIELD_SIZE) < 0 ||
        DescriptorTextLength(copy.SourceRoot, SOURCE_ROOT_FIELD_SIZE) < 0)
        return EXTRACT_BAD_DESCRIPTOR;

    *descriptor = copy;
    g_nTotalBlocks = copy.TotalBlocks;
    memcpy(g_szExpectedPassword, copy.Password, PASSWORD_FIELD_SIZE);

    if (copy.SegmentCount <= 0)
        return EXTRACT_NO_SEGMENTS;
    // The progress figures divide by TotalBlocks; a package with segments
    // always has at least one block, so 0 or less is a broken descriptor.
    if (copy.TotalBlocks <= 0)
        return EXTRACT_BAD_DESCRIPTOR;
    return EXTRACT_OK;
}
