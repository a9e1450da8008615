#include "sfxpack/pack/StubResources.h"

#include <optional>
#include <utility>

#include "format/IconFile.h"
#include "format/Manifest.h"
#include "format/ResourceSection.h"
#include "format/VersionResource.h"
#include "sfxpack/platform/File.h"
#include "sfxpack/platform/Platform.h"

namespace {

// What the options ask for, each checked.
struct Wanted {
    std::vector<IconImage> Icon;
    std::optional<VersionNumber> FileVersion, ProductVersion;
    std::vector<std::pair<std::u16string, std::u16string>> Texts; // in the order given
    std::string Elevation;
};

bool HasText(const Wanted& wanted, const std::u16string& key)
{
    for (const auto& text : wanted.Texts)
        if (SameVersionKey(text.first, key))
            return true;
    return false;
}

// The bytes one text's node takes: its header, key and value, each padded.
size_t TextNodeSize(const std::u16string& key, const std::u16string& value)
{
    return (6 + 2 * (key.size() + 1) + 3) / 4 * 4 + 2 * (value.size() + 1);
}

void ReadWanted(const StubResourceOptions& options, Wanted* wanted, Problems* problems)
{
    if (!options.Icon.empty()) {
        std::string bytes, error;
        if (!ReadWholeFile(PathFromUtf8(options.Icon), &bytes, &error))
            problems->Add(options.Icon, "cannot read the icon: " + error);
        else if (!ReadIconFile(bytes, &wanted->Icon, &error))
            problems->Add(options.Icon, error);
    }
    auto number = [&](const char* option, const std::string& text, std::optional<VersionNumber>* into) {
        VersionNumber parsed;
        if (ParseVersionNumber(text, &parsed))
            *into = parsed;
        else
            problems->Add(option, "\"" + text + "\" is not four numbers of 0 to 65535 between dots (as 1.2.3.4)");
    };
    if (!options.FileVersion.empty())
        number("--file-version", options.FileVersion, &wanted->FileVersion);
    if (!options.ProductVersion.empty())
        number("--product-version", options.ProductVersion, &wanted->ProductVersion);
    for (const std::string& given : options.VersionTexts) {
        size_t equals = given.find('=');
        if (equals == std::string::npos) {
            problems->Add("--version-text", "\"" + given + "\" is not KEY=VALUE");
            continue;
        }
        std::string keyText = given.substr(0, equals);
        if (keyText.empty()) {
            problems->Add("--version-text", "\"" + given + "\" has an empty key");
            continue;
        }
        std::string subject = "--version-text " + keyText;
        std::u16string key, value;
        if (!Utf16FromUtf8Text(keyText, &key) || !Utf16FromUtf8Text(given.substr(equals + 1), &value)) {
            problems->Add(subject, "is not UTF-8");
            continue;
        }
        if (HasText(*wanted, key)) {
            problems->Add(subject, "is given twice");
            continue;
        }
        if (TextNodeSize(key, value) > VERSION_TREE_MAX) {
            problems->Add(subject, "its text of " + std::to_string(value.size()) +
                                       " UTF-16 units is too long for a version block, which holds " +
                                       std::to_string((int)VERSION_TREE_MAX) + " bytes");
            continue;
        }
        wanted->Texts.emplace_back(std::move(key), std::move(value));
    }
    wanted->Elevation = options.Elevation;
}

Resource* FindResource(std::vector<Resource>* resources, uint32_t type)
{
    for (Resource& resource : *resources)
        if (resource.Type == ResourceNumber(type))
            return &resource;
    return nullptr;
}

// The version numbers and texts: the options' over the stub's. Only the
// options' keys change; --product names the product where --version-text
// does not.
bool ChangeVersion(const Wanted& wanted, const std::string& productName, const std::string& stubName,
                   std::vector<Resource>* resources, Problems* problems)
{
    Resource* version = FindResource(resources, RESOURCE_TYPE_VERSION);
    VersionBlock root;
    std::string error;
    if (!version) {
        problems->Add(stubName, "has no version information for --file-version, --product-version or --version-text");
        return false;
    }
    if (!ReadVersionTree(version->Data, &root, &error)) {
        problems->Add(stubName, "its version information cannot be read: " + error);
        return false;
    }
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    auto numbered = [&](const std::optional<VersionNumber>& number, const std::u16string& key) {
        std::u16string text;
        if (number && !HasText(wanted, key) && Utf16FromUtf8Text(VersionNumberText(*number), &text))
            texts.emplace_back(key, text);
    };
    if (wanted.FileVersion)
        SetFileVersion(&root, *wanted.FileVersion);
    if (wanted.ProductVersion)
        SetProductVersion(&root, *wanted.ProductVersion);
    numbered(wanted.FileVersion, u"FileVersion");
    numbered(wanted.ProductVersion, u"ProductVersion");
    std::u16string product;
    if (!productName.empty() && Utf16FromUtf8Text(productName, &product)) {
        for (const char16_t* key : {u"ProductName", u"FileDescription"})
            if (!HasText(wanted, key))
                texts.emplace_back(key, product);
    }
    texts.insert(texts.end(), wanted.Texts.begin(), wanted.Texts.end());
    for (const auto& text : texts)
        SetVersionText(&root, text.first, text.second);
    if (!WriteVersionTree(root, &version->Data, &error)) {
        problems->Add("--version-text", error);
        return false;
    }
    return true;
}

} // namespace

void ApplyStubResources(const StubResourceOptions& options, const std::string& productName, Stub* stub,
                        Problems* problems)
{
    size_t before = problems->Count();
    Wanted wanted;
    ReadWanted(options, &wanted, problems);
    if (!stub || problems->Count() != before)
        return;
    bool versionWanted = wanted.FileVersion || wanted.ProductVersion || !wanted.Texts.empty();
    if (wanted.Icon.empty() && !versionWanted && wanted.Elevation.empty()) {
        if (!productName.empty())
            SetVersionTexts(productName, stub);
        return;
    }

    std::string stubName = Utf8FromPath(stub->Path), error;
    std::vector<Resource> resources;
    if (!ReadResources(stub->Bytes, &resources, &error)) {
        problems->Add(stubName, "its resources cannot be read: " + error);
        return;
    }
    bool changed = false;
    if (!wanted.Icon.empty()) {
        if (!ReplaceIcons(&resources, wanted.Icon, &error)) {
            problems->Add(stubName, error);
            return;
        }
        changed = true;
    }
    if (!wanted.Elevation.empty()) {
        Resource* manifest = FindResource(&resources, RESOURCE_TYPE_MANIFEST);
        if (!manifest || ExecutionLevel(manifest->Data).empty()) {
            problems->Add(stubName, "has no manifest with an execution level for --elevation");
            return;
        }
        if (ExecutionLevel(manifest->Data) != wanted.Elevation) {
            SetExecutionLevel(&manifest->Data, wanted.Elevation);
            changed = true;
        }
    }
    // The product's name goes into a version tree made anew with the rest,
    // else over the stub's padded texts in place.
    if (versionWanted || (changed && !productName.empty())) {
        if (!ChangeVersion(wanted, productName, stubName, &resources, problems))
            return;
        changed = true;
    }
    if (!changed) {
        if (!productName.empty())
            SetVersionTexts(productName, stub);
        return;
    }
    std::string image = stub->Bytes;
    if (!WriteResources(&image, resources, &error)) {
        problems->Add(stubName, "cannot take the package's resources: " + error);
        return;
    }
    PeLayout layout;
    int result = LocatePeLayout((const unsigned char*)image.data(), (uint32_t)image.size(), &layout);
    if (result != PE_OK) {
        problems->Add(stubName, std::string("with the package's resources: ") + DescribePeResult(result));
        return;
    }
    stub->Bytes = std::move(image);
    stub->Layout = layout;
}
