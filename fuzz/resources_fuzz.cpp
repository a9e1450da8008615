// The resource section's readers over arbitrary bytes, and the writer over
// whatever they accept: the strict walk of the directory, the icon groups
// and images, the version tree and the manifest's level; then the section
// written anew must read back as the same resources, and the version tree
// as the same tree. The same bytes go to the .ico reader too.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "format/IconFile.h"
#include "format/Manifest.h"
#include "format/ResourceSection.h"
#include "format/VersionResource.h"

namespace {

bool SameResources(const std::vector<Resource>& a, const std::vector<Resource>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].Type != b[i].Type || a[i].Name != b[i].Name || a[i].Language != b[i].Language ||
            a[i].CodePage != b[i].CodePage || a[i].Data != b[i].Data)
            return false;
    return true;
}

bool SameTree(const VersionBlock& a, const VersionBlock& b)
{
    if (a.Key != b.Key || a.Type != b.Type || a.ValueLength != b.ValueLength || a.Value != b.Value ||
        a.Children.size() != b.Children.size())
        return false;
    for (size_t i = 0; i < a.Children.size(); i++)
        if (!SameTree(a.Children[i], b.Children[i]))
            return false;
    return true;
}

void ReadEach(const std::vector<Resource>& resources)
{
    std::string error;
    for (const Resource& resource : resources) {
        if (resource.Type == ResourceNumber(RESOURCE_TYPE_GROUP_ICON)) {
            std::vector<GroupIconEntry> entries;
            ReadGroupIcon(resource.Data, &entries, &error);
        } else if (resource.Type == ResourceNumber(RESOURCE_TYPE_ICON)) {
            IconImage image;
            if (DescribeIconImage(resource.Data, &image, &error) && (image.Width > 256 || image.Height > 256))
                abort();
        } else if (resource.Type == ResourceNumber(RESOURCE_TYPE_VERSION)) {
            VersionBlock root, again;
            std::string data;
            if (ReadVersionTree(resource.Data, &root, &error)) {
                VersionTexts(root);
                if (WriteVersionTree(root, &data, &error) &&
                    (!ReadVersionTree(data, &again, &error) || !SameTree(root, again)))
                    abort();
            }
        } else if (resource.Type == ResourceNumber(RESOURCE_TYPE_MANIFEST)) {
            std::string manifest = resource.Data;
            if (!ExecutionLevel(manifest).empty() &&
                (!SetExecutionLevel(&manifest, "requireAdministrator") ||
                 ExecutionLevel(manifest) != "requireAdministrator"))
                abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string bytes((const char*)data, size);
    std::string error;
    std::vector<Resource> resources;
    if (ReadResources(bytes, &resources, &error)) {
        ReadEach(resources);
        std::string rewritten = bytes;
        std::vector<Resource> again;
        if (WriteResources(&rewritten, resources, &error)) {
            SortResources(&resources);
            if (!ReadResources(rewritten, &again, &error) || !SameResources(resources, again))
                abort();
        }
    }
    std::vector<IconImage> images;
    if (ReadIconFile(bytes, &images, &error) && (images.empty() || images.size() > ICON_IMAGE_COUNT_MAX))
        abort();
    return 0;
}
