#include "format/VersionResource.h"

#include "format/ByteOrder.h"
#include "format/UpperAscii.h"
#include "format/Utf16.h"
#include "format/VersionInfo.h"

namespace {

enum {
    NODE_HEADER_SIZE = 6,
    FIXED_FILE_VERSION = 8,
    FIXED_PRODUCT_VERSION = 16,
    // Root, StringFileInfo, a table, a text.
    DEPTH_MAX = 4
};

const unsigned char* Bytes(const std::string& text)
{
    return (const unsigned char*)text.data();
}

bool ReadBlock(const std::string& data, uint32_t start, uint32_t limit, int depth, VersionBlock* block,
               std::string* error)
{
    VersionNode node;
    if (!ReadVersionNode(Bytes(data), 0, start, limit, &node)) {
        *error = "a node of the version information does not fit in its parent";
        return false;
    }
    for (uint32_t i = 0; i < node.KeyUnits; i++)
        block->Key += (char16_t)ReadLE16(Bytes(data) + node.Key + 2 * i);
    block->Type = (uint16_t)node.Type;
    block->ValueLength = (uint16_t)node.ValueLength;
    block->Value = data.substr(node.Value, node.ValueEnd - node.Value);
    // A text of a string table has no children: what its node holds past
    // the value is room (a text written in place over a longer one). Past
    // the last child, what is shorter than a node or of length 0 is padding.
    for (uint32_t at = node.Children; depth < DEPTH_MAX && at < node.End && node.End - at >= NODE_HEADER_SIZE + 2 &&
                                      ReadLE16(Bytes(data) + at) != 0;) {
        VersionBlock child;
        if (!ReadBlock(data, at, node.End, depth + 1, &child, error))
            return false;
        at = VersionAlign4(0, at + ReadLE16(Bytes(data) + at));
        block->Children.push_back(std::move(child));
    }
    return true;
}

void Pad4(std::string* out)
{
    out->resize((out->size() + 3) & ~(size_t)3, '\0');
}

bool WriteBlock(const VersionBlock& block, std::string* out)
{
    size_t start = out->size();
    out->append(NODE_HEADER_SIZE, '\0');
    for (char16_t unit : block.Key) {
        out->push_back((char)(unit & 0xFF));
        out->push_back((char)(unit >> 8));
    }
    out->append(2, '\0');
    Pad4(out);
    *out += block.Value;
    bool fits = true;
    for (const VersionBlock& child : block.Children) {
        Pad4(out);
        fits = WriteBlock(child, out) && fits;
    }
    size_t length = out->size() - start;
    if (length > VERSION_TREE_MAX)
        return false;
    unsigned char* header = (unsigned char*)&(*out)[start];
    WriteLE16(header, (uint16_t)length);
    WriteLE16(header + 2, block.ValueLength);
    WriteLE16(header + 4, block.Type);
    return fits;
}

VersionBlock* ChildOf(VersionBlock* parent, const std::u16string& key)
{
    for (VersionBlock& child : parent->Children)
        if (SameVersionKey(child.Key, key))
            return &child;
    return nullptr;
}

VersionBlock TextBlock(const std::u16string& key, const std::u16string& value)
{
    VersionBlock block;
    block.Key = key;
    block.Type = VERSION_NODE_TEXT;
    for (char16_t unit : value) {
        block.Value.push_back((char)(unit & 0xFF));
        block.Value.push_back((char)(unit >> 8));
    }
    block.Value.append(2, '\0');
    block.ValueLength = (uint16_t)(value.size() + 1);
    return block;
}

std::u16string TextOf(const std::string& value)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        char16_t unit = (char16_t)ReadLE16(Bytes(value) + i);
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

VersionNumber NumberAt(const VersionBlock& root, size_t at)
{
    VersionNumber number;
    const unsigned char* p = Bytes(root.Value) + at;
    number.Parts[0] = ReadLE16(p + 2);
    number.Parts[1] = ReadLE16(p);
    number.Parts[2] = ReadLE16(p + 6);
    number.Parts[3] = ReadLE16(p + 4);
    return number;
}

void SetNumberAt(VersionBlock* root, size_t at, const VersionNumber& number)
{
    unsigned char* p = (unsigned char*)&root->Value[at];
    WriteLE16(p + 2, number.Parts[0]);
    WriteLE16(p, number.Parts[1]);
    WriteLE16(p + 6, number.Parts[2]);
    WriteLE16(p + 4, number.Parts[3]);
}

} // namespace

bool SameVersionKey(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}


bool ParseVersionNumber(const std::string& text, VersionNumber* number)
{
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return false;
            at++;
        }
        uint32_t value = 0;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6; at++, digits++)
            value = value * 10 + (uint32_t)(text[at] - '0');
        if (digits == 0 || value > 0xFFFF)
            return false;
        number->Parts[part] = (uint16_t)value;
    }
    return at == text.size();
}

std::string VersionNumberText(const VersionNumber& number)
{
    return std::to_string(number.Parts[0]) + "." + std::to_string(number.Parts[1]) + "." +
           std::to_string(number.Parts[2]) + "." + std::to_string(number.Parts[3]);
}

bool ReadVersionTree(const std::string& data, VersionBlock* root, std::string* error)
{
    *root = VersionBlock();
    if (data.size() > 0xFFFFFFFFu || !ReadBlock(data, 0, (uint32_t)data.size(), 1, root, error))
        return false;
    if (root->Key != u"VS_VERSION_INFO" || root->Value.size() != VERSION_FIXED_INFO_SIZE ||
        ReadLE32(Bytes(root->Value)) != VERSION_FIXED_SIGNATURE) {
        *error = "the version information does not begin with VS_VERSION_INFO and its fixed information";
        return false;
    }
    return true;
}

bool WriteVersionTree(const VersionBlock& root, std::string* data, std::string* error)
{
    data->clear();
    if (!WriteBlock(root, data)) {
        *error = "the version information would pass the " + std::to_string((int)VERSION_TREE_MAX) +
                 " bytes that a version resource holds";
        return false;
    }
    return true;
}

VersionNumber FileVersionOf(const VersionBlock& root)
{
    return NumberAt(root, FIXED_FILE_VERSION);
}

VersionNumber ProductVersionOf(const VersionBlock& root)
{
    return NumberAt(root, FIXED_PRODUCT_VERSION);
}

void SetFileVersion(VersionBlock* root, const VersionNumber& number)
{
    SetNumberAt(root, FIXED_FILE_VERSION, number);
}

void SetProductVersion(VersionBlock* root, const VersionNumber& number)
{
    SetNumberAt(root, FIXED_PRODUCT_VERSION, number);
}

std::vector<std::pair<std::u16string, std::u16string>> VersionTexts(const VersionBlock& root)
{
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    for (const VersionBlock& info : root.Children) {
        if (!SameVersionKey(info.Key, u"StringFileInfo") || info.Children.empty())
            continue;
        for (const VersionBlock& text : info.Children.front().Children)
            if (text.Type == VERSION_NODE_TEXT)
                texts.emplace_back(text.Key, TextOf(text.Value));
        break;
    }
    return texts;
}

void SetVersionText(VersionBlock* root, const std::u16string& key, const std::u16string& value)
{
    VersionBlock* info = ChildOf(root, u"StringFileInfo");
    if (!info) {
        VersionBlock block;
        block.Key = u"StringFileInfo";
        block.Type = VERSION_NODE_TEXT;
        root->Children.insert(root->Children.begin(), block);
        info = &root->Children.front();
    }
    if (info->Children.empty()) {
        VersionBlock table;
        table.Key = u"040904B0"; // English (United States), UTF-16
        table.Type = VERSION_NODE_TEXT;
        info->Children.push_back(table);
    }
    for (VersionBlock& table : info->Children) {
        VersionBlock* text = ChildOf(&table, key);
        if (text)
            *text = TextBlock(text->Key, value);
        else
            table.Children.push_back(TextBlock(key, value));
    }
}

bool Utf16FromUtf8Text(const std::string& utf8, std::u16string* text)
{
    std::vector<uint16_t> units(utf8.size());
    int length = Utf16FromUtf8(utf8.data(), (uint32_t)utf8.size(), units.data(), (uint32_t)units.size());
    if (length < 0)
        return false;
    text->assign(units.begin(), units.begin() + length);
    return true;
}

std::string Utf8FromUtf16Text(const std::u16string& text)
{
    std::string utf8;
    for (size_t i = 0; i < text.size(); i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            utf8 += (char)c;
        } else if (c < 0x800) {
            utf8 += (char)(0xC0 | (c >> 6));
            utf8 += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += (char)(0xE0 | (c >> 12));
            utf8 += (char)(0x80 | ((c >> 6) & 0x3F));
            utf8 += (char)(0x80 | (c & 0x3F));
        } else {
            utf8 += (char)(0xF0 | (c >> 18));
            utf8 += (char)(0x80 | ((c >> 12) & 0x3F));
            utf8 += (char)(0x80 | ((c >> 6) & 0x3F));
            utf8 += (char)(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}
