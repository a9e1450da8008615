#include "sfxpack/pack/Deflater.h"

#include <stdint.h>

#include <libdeflate.h>

namespace {

// An empty stored block's length fields, after its header and the bits up
// to the byte boundary: LEN 0 and NLEN, its complement.
const unsigned char EMPTY_STORED_LENGTHS[] = {0x00, 0x00, 0xFF, 0xFF};

} // namespace

Deflater::Deflater(int level) : compressor_(libdeflate_alloc_compressor(level)), sink_(1 << 16)
{
    walker_ = z_stream();
    walkerReady_ = inflateInit2(&walker_, -MAX_WBITS) == Z_OK;
}

Deflater::~Deflater()
{
    if (walkerReady_)
        inflateEnd(&walker_);
    libdeflate_free_compressor(compressor_);
}

bool Deflater::Compress(const unsigned char* data, size_t length, bool last, std::vector<unsigned char>* out)
{
    if (!Ready())
        return false;
    out->resize(libdeflate_deflate_compress_bound(compressor_, length));
    size_t written = libdeflate_deflate_compress(compressor_, data, length, out->data(), out->size());
    if (written == 0)
        return false;
    out->resize(written);
    return last || MakeJoinable(out, length);
}

// The piece is inflated a block at a time (zlib's Z_BLOCK stops after each
// block's end code and tells how many bits of the last byte it left), which
// finds where its last block starts and where that block ends; the output
// is dropped. Inflating it whole also shows that the piece reads back to
// its length.
bool Deflater::MakeJoinable(std::vector<unsigned char>* stream, size_t length)
{
    if (inflateReset(&walker_) != Z_OK)
        return false;
    walker_.next_in = stream->data();
    walker_.avail_in = (uInt)stream->size();
    uint64_t lastStart = 0; // bit offsets in the stream
    uint64_t end = 0;
    for (;;) {
        walker_.next_out = sink_.data();
        walker_.avail_out = (uInt)sink_.size();
        int result = inflate(&walker_, Z_BLOCK);
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK)
            return false;
        if (walker_.data_type & 128) { // just after a block's end code
            uint64_t at = (uint64_t)(stream->size() - walker_.avail_in) * 8 - (uint64_t)(walker_.data_type & 7);
            if (walker_.data_type & 64) // that block was the last
                end = at;
            else
                lastStart = at;
        }
    }
    if (walker_.avail_in != 0 || walker_.total_out != length || end == 0)
        return false;

    (*stream)[lastStart / 8] &= (unsigned char)~(1u << (lastStart % 8));
    // The bits after the end are padding; they become the stored block's
    // header (three 0 bits: not the last block, stored) and the 0 bits up to
    // the byte boundary, in a byte of their own when fewer than three remain.
    if (end % 8 != 0)
        (*stream)[end / 8] &= (unsigned char)((1u << (end % 8)) - 1);
    stream->resize((size_t)((end + 3 + 7) / 8), 0);
    stream->insert(stream->end(), EMPTY_STORED_LENGTHS, EMPTY_STORED_LENGTHS + sizeof EMPTY_STORED_LENGTHS);
    return true;
}
