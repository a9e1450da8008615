// The package descriptor: the DESCRIPTOR_RESOURCE_TYPE resource
// "MYRESOURCE" of the stub's own module.
#include "stub/extract/Descriptor.h"

#include <string.h>

#include "stub/resources/resource.h"
#include "stub/startup/Globals.h"

static_assert(IDR_DESCRIPTOR_TYPE == DESCRIPTOR_RESOURCE_TYPE, "the resource script's descriptor is the format's");
static_assert(sizeof g_szExpectedPassword == PASSWORD_FIELD_SIZE, "the expected password is the field, whole");

char g_szExpectedPassword[PASSWORD_BUFFER_SIZE];
int g_nTotalBlocks;

ExtractOutcome LoadPackageDescriptor(HINSTANCE hInstance, PackageDescriptor* descriptor)
{
    HRSRC resource = FindResourceA(hInstance, DESCRIPTOR_RESOURCE_NAME, MAKEINTRESOURCEA(DESCRIPTOR_RESOURCE_TYPE));
    if (!resource)
        return EXTRACT_NO_DESCRIPTOR;
    HGLOBAL loaded = LoadResource(hInstance, resource);
    if (!loaded)
        return EXTRACT_NO_DESCRIPTOR;
    const unsigned char* record = (const unsigned char*)LockResource(loaded);
    if (!record)
        return EXTRACT_NO_DESCRIPTOR;

    // Everything is copied out first: the resource's own bytes stay as they are.
    PackageDescriptor copy;
    DecodeDescriptor(record, &copy);
    DescrambleDescriptorTexts(&copy);
    GlobalUnlock(loaded);
    FreeResource(loaded);

    // A record of another format, or a text without its terminator within
    // its field (reading it would run past the field), is refused before
    // anything is stored.
    int faults = CheckDescriptor(&copy);
    if (faults & (DESCRIPTOR_OTHER_FORMAT | DESCRIPTOR_OPEN_TEXT))
        return EXTRACT_BAD_DESCRIPTOR;

    *descriptor = copy;
    g_nTotalBlocks = copy.TotalBlocks;
    memcpy(g_szExpectedPassword, copy.Password, PASSWORD_FIELD_SIZE);

    if (faults & DESCRIPTOR_NO_SEGMENTS)
        return EXTRACT_NO_SEGMENTS;
    // The progress figures divide by TotalBlocks; a package with segments
    // always has at least one block, so 0 or less is a broken descriptor.
    if (faults)
        return EXTRACT_BAD_DESCRIPTOR;
    return EXTRACT_OK;
}
