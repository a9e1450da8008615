#include "sfxpack/read/ResourceFacts.h"

#include "format/IconFile.h"
#include "format/Manifest.h"
#include "format/ResourceSection.h"
#include "format/VersionResource.h"

namespace {

std::string KeyText(const ResourceKey& key)
{
    return key.Name.empty() ? std::to_string(key.Id) : "\"" + Utf8FromUtf16Text(key.Name) + "\"";
}

const Resource* FindIcon(const std::vector<Resource>& resources, uint32_t id)
{
    for (const Resource& resource : resources)
        if (resource.Type == ResourceNumber(RESOURCE_TYPE_ICON) && resource.Name == ResourceNumber(id))
            return &resource;
    return nullptr;
}

// Every image a group names is there, of the size and the sides it says.
bool ReadGroup(const std::vector<Resource>& resources, const Resource& group, std::vector<IconFact>* icon,
               std::string* error)
{
    std::string what = "icon group " + KeyText(group.Name);
    std::vector<GroupIconEntry> entries;
    if (!ReadGroupIcon(group.Data, &entries, error)) {
        *error = what + ": " + *error;
        return false;
    }
    for (const GroupIconEntry& entry : entries) {
        std::string image = what + " image " + std::to_string(entry.Id);
        const Resource* found = FindIcon(resources, entry.Id);
        if (!found) {
            *error = image + ": the package holds no such icon";
            return false;
        }
        IconImage facts;
        if (!DescribeIconImage(found->Data, &facts, error)) {
            *error = image + ": " + *error;
            return false;
        }
        if (entry.Size != found->Data.size() || entry.Width != facts.Width || entry.Height != facts.Height) {
            *error = image + ": the group says " + std::to_string(entry.Width) + "x" + std::to_string(entry.Height) +
                     " in " + std::to_string(entry.Size) + " bytes, the image is " + std::to_string(facts.Width) +
                     "x" + std::to_string(facts.Height) + " in " + std::to_string(found->Data.size());
            return false;
        }
        IconFact fact;
        fact.Width = facts.Width;
        fact.Height = facts.Height;
        fact.BitCount = facts.BitCount;
        fact.Png = facts.Png;
        fact.Size = (uint32_t)found->Data.size();
        icon->push_back(fact);
    }
    return true;
}

} // namespace

bool ReadResourceFacts(const std::string& image, ResourceFacts* facts, std::string* error)
{
    *facts = ResourceFacts();
    std::vector<Resource> resources;
    if (!ReadResources(image, &resources, error))
        return false;
    bool firstGroup = true;
    for (const Resource& resource : resources) {
        if (resource.Type == ResourceNumber(RESOURCE_TYPE_GROUP_ICON)) {
            std::vector<IconFact> icon;
            if (!ReadGroup(resources, resource, &icon, error))
                return false;
            if (firstGroup)
                facts->Icon = icon;
            firstGroup = false;
        } else if (resource.Type == ResourceNumber(RESOURCE_TYPE_VERSION) && !facts->HasVersion) {
            VersionBlock root;
            if (!ReadVersionTree(resource.Data, &root, error))
                return false;
            facts->HasVersion = true;
            facts->FileVersion = VersionNumberText(FileVersionOf(root));
            facts->ProductVersion = VersionNumberText(ProductVersionOf(root));
            for (const auto& text : VersionTexts(root))
                facts->Texts.emplace_back(Utf8FromUtf16Text(text.first), Utf8FromUtf16Text(text.second));
        } else if (resource.Type == ResourceNumber(RESOURCE_TYPE_MANIFEST) && facts->Elevation.empty()) {
            facts->Elevation = ExecutionLevel(resource.Data);
        }
    }
    return true;
}

std::string DescribeIcon(const std::vector<IconFact>& icon)
{
    std::string text;
    for (const IconFact& image : icon) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(image.Width) + "x" + std::to_string(image.Height) + " " +
                std::to_string(image.BitCount) + "-bit" + (image.Png ? " PNG" : "");
    }
    return text;
}
