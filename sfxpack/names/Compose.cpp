/*
 * Turns a UTF-8 name into its composed form in three passes: the bytes are decoded to code points,
 * neighbouring code points are merged, and the result is encoded again. Hangul pairs are computed,
 * other pairs are looked up in the table COMPOSITIONS. Text that does not decode skips the last
 * two passes.
 */
#include "sfxpack/names/Compose.h"

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "sfxpack/names/ComposeTable.inc"

namespace {

// Hangul: a leading and a vowel jamo make an LV syllable, which a trailing
// jamo makes LVT.
enum : uint32_t {
    // HANGUL_T lies one below the first trailing jamo, 0x11A8, so that an offset of 0 from it
    // means a syllable without one.
    HANGUL_S = 0xAC00, HANGUL_L = 0x1100, HANGUL_V = 0x1161, HANGUL_T = 0x11A7,
    HANGUL_L_COUNT = 19, HANGUL_V_COUNT = 21, HANGUL_T_COUNT = 28,
    HANGUL_N_COUNT = HANGUL_V_COUNT * HANGUL_T_COUNT, HANGUL_S_COUNT = HANGUL_L_COUNT * HANGUL_N_COUNT
};

// The character that first and second compose to, or 0.
uint32_t Compose(uint32_t first, uint32_t second)
{
    // For 0x1112 and 0x1161 the offsets are 18 and 0, which gives 0xAC00 + 18 * 21 * 28 = 0xD558.
    if (first >= HANGUL_L && first < HANGUL_L + HANGUL_L_COUNT && second >= HANGUL_V &&
        second < HANGUL_V + HANGUL_V_COUNT)
        return HANGUL_S + ((first - HANGUL_L) * HANGUL_V_COUNT + (second - HANGUL_V)) * HANGUL_T_COUNT;
    // Only an LV syllable, whose offset divides by 28, can take a trailing jamo: 0xAC00 and 0x11A8
    // give 0xAC01, which then takes no other.
    if (first >= HANGUL_S && first < HANGUL_S + HANGUL_S_COUNT && (first - HANGUL_S) % HANGUL_T_COUNT == 0 &&
        second > HANGUL_T && second < HANGUL_T + HANGUL_T_COUNT)
        return first + (second - HANGUL_T);
    if (first > 0xFFFF || second > 0xFFFF)
        return 0;
    // The binary search needs the table sorted by first, then by second character; an entry out of
    // order could be missed.
    const unsigned short(*end)[3] = COMPOSITIONS + sizeof COMPOSITIONS / sizeof COMPOSITIONS[0];
    const unsigned short(*found)[3] =
        std::lower_bound(COMPOSITIONS, end, std::make_pair(first, second),
                         [](const unsigned short(&entry)[3], const std::pair<uint32_t, uint32_t>& key) {
                             return entry[0] < key.first || (entry[0] == key.first && entry[1] < key.second);
                         });
    if (found != end && (*found)[0] == first && (*found)[1] == second)
        return (*found)[2];
    return 0;
}

bool Decode(std::string_view text, std::vector<uint32_t>* codes)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Refuses a stray continuation byte, and a character cut off by the end of the text before
        // the loop below would read past it.
        if (length == 0 || i + length > text.size())
            return false;
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t j = 1; j < length; j++) {
            unsigned char next = (unsigned char)text[i + j];
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        codes->push_back(code);
        i += length;
    }
    return true;
}

void Encode(uint32_t code, std::string* out)
{
    if (code < 0x80) {
        *out += (char)code;
    } else if (code < 0x800) {
        *out += (char)(0xC0 | code >> 6);
        *out += (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += (char)(0xE0 | code >> 12);
        *out += (char)(0x80 | (code >> 6 & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    } else {
        *out += (char)(0xF0 | code >> 18);
        *out += (char)(0x80 | (code >> 12 & 0x3F));
        *out += (char)(0x80 | (code >> 6 & 0x3F));
        *out += (char)(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string ComposeUtf8(std::string_view text)
{
    std::vector<uint32_t> codes;
    if (!Decode(text, &codes))
        return std::string(text);
    std::vector<uint32_t> composed;
    for (uint32_t code : codes) {
        // Each result can compose again: e and 0x323 give 0x1EB9, which with 0x302 gives 0x1EC7.
        uint32_t both = composed.empty() ? 0 : Compose(composed.back(), code);
        if (both)
            composed.back() = both;
        else
            composed.push_back(code);
    }
    std::string out;
    for (uint32_t code : composed)
        Encode(code, &out);
    return out;
}
