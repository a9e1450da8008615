// Raw deflate (no zlib header) through libdeflate, at one level from 1 to
// 12, reused from piece to piece.
//
// libdeflate deflates a whole buffer at once and cannot carry its window
// over to the next buffer, so a large file is deflated in pieces, each on
// its own, and the pieces are joined into one deflate stream that any
// inflater reads: every piece but the last has the last-block bit of its
// final block cleared and ends in an empty stored block, which brings the
// stream to a byte boundary (what zlib's Z_SYNC_FLUSH writes), so that the
// next piece's stream follows it as it stands. Each piece starts without
// the previous one's 32 KB window, which costs a little size at its start.
// The bytes depend on the piece's data and the level alone.
#pragma once
#include <stddef.h>

#include <vector>

#include <zlib.h>

struct libdeflate_compressor;

class Deflater {
public:
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // False when libdeflate or zlib could not start (no memory: levels 10
    // to 12 take about 9 MB each).
    bool Ready() const { return compressor_ != nullptr && walkerReady_; }

    // Deflates one piece into *out, which it replaces. last: the piece ends
    // the stream; otherwise the output ends as a piece that another follows.
    // False when not Ready or the stream does not read back as one.
    bool Compress(const unsigned char* data, size_t length, bool last, std::vector<unsigned char>* out);

private:
    bool MakeJoinable(std::vector<unsigned char>* stream, size_t length);

    libdeflate_compressor* compressor_;
    z_stream walker_;
    bool walkerReady_ = false;
    std::vector<unsigned char> sink_;
};
