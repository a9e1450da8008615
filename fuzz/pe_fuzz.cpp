// The PE locator over arbitrary bytes: whatever the headers say, a found
// descriptor lies within the bytes given.
#include <stdint.h>
#include <stdlib.h>

#include "format/PeResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PeLayout layout;
    int result = LocatePeLayout(data, (uint32_t)(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), &layout);
    if (result == PE_OK && (uint64_t)layout.DescriptorOffset + layout.DescriptorSize > size)
        abort();
    if (layout.ImageEndWithCertificate < layout.ImageEnd)
        abort();
    if (!DescribePeResult(result))
        abort();
    return 0;
}
