#include "sfxpack/platform/File.h"

#include <errno.h>

#include <utility>
#include <vector>

#include "format/PeChecksum.h"
#include "sfxpack/platform/SystemCalls.h"

namespace {

// Output goes through one large buffer: a package is written in one pass of
// many small pieces (headers) and a few large ones (archives).
const size_t WRITE_BUFFER_SIZE = 1 << 20;

} // namespace

File::~File()
{
    // An error of this fclose is lost, so a writer must call Close to learn whether its data
    // arrived.
    if (file_)
        fclose(file_);
}

// The source is left with a null stream, so that only one of the two objects closes it.
File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), failed_(other.failed_), errno_(other.errno_)
{
}

File& File::operator=(File&& other) noexcept
{
    // Without this test a self-assignment would close the very stream it is to keep.
    if (this != &other) {
        if (file_)
            fclose(file_);
        file_ = std::exchange(other.file_, nullptr);
        failed_ = other.failed_;
        errno_ = other.errno_;
    }
    return *this;
}

void File::Reset()
{
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    failed_ = false;
    errno = 0;
}

bool File::Open(const fs::path& path, Mode mode, std::string* error)
{
    Reset();
    file_ = OpenStream(path, mode == READ ? "rb" : mode == CREATE ? "wb" : "r+b");
    if (!file_) {
        *error = ErrorText(errno);
        return false;
    }
    if (mode == CREATE)
        setvbuf(file_, nullptr, _IOFBF, WRITE_BUFFER_SIZE);
    return true;
}

bool File::Adopt(int descriptor, std::string* error, bool readable, char* buffer, size_t bufferSize)
{
    Reset();
    file_ = StreamOf(descriptor, readable ? "w+b" : "wb");
    if (!file_) {
        *error = ErrorText(errno);
        CloseDescriptor(descriptor);
        return false;
    }
    if (buffer)
        setvbuf(file_, buffer, _IOFBF, bufferSize);
    else
        setvbuf(file_, nullptr, _IOFBF, WRITE_BUFFER_SIZE);
    return true;
}

bool File::OpenAnonymous(std::string* error)
{
    Reset();
    file_ = tmpfile();
    if (!file_) {
        *error = ErrorText(errno);
        return false;
    }
    KeepFromChildren(file_);
    setvbuf(file_, nullptr, _IOFBF, WRITE_BUFFER_SIZE);
    return true;
}

bool File::Flush()
{
    // Only the first failure's errno is kept, as later ones tend to follow from it.
    if (fflush(file_) != 0 && !failed_) {
        errno_ = errno;
        failed_ = true;
    }
    return !failed_;
}

bool File::Truncate(int64_t size)
{
    if (!Flush())
        return false;
    bool cut = CutFile(Descriptor(), size);
    if (!cut) {
        errno_ = errno;
        failed_ = true;
    }
    return cut;
}

int File::Descriptor() const
{
    return DescriptorOf(file_);
}

int64_t File::Read(void* buffer, size_t length)
{
    size_t got = fread(buffer, 1, length, file_);
    // A short count alone may just be the end of the file; ferror tells the two apart.
    if (got < length && ferror(file_)) {
        failed_ = true;
        errno_ = errno;
        return -1;
    }
    return (int64_t)got;
}

bool File::ReadExact(void* buffer, size_t length)
{
    // Too few bytes before the end of the file give false without setting failed_; only a read
    // error sets it.
    return Read(buffer, length) == (int64_t)length;
}

bool File::Write(const void* data, size_t length)
{
    // An empty write still reports an earlier failure.
    if (length == 0)
        return !failed_;
    if (fwrite(data, 1, length, file_) != length) {
        if (!failed_)
            errno_ = errno;
        failed_ = true;
    }
    return !failed_;
}

bool File::Seek(int64_t offset)
{
    if (SeekStream(file_, offset, SEEK_SET) != 0) {
        if (!failed_)
            errno_ = errno;
        failed_ = true;
        return false;
    }
    return true;
}

int64_t File::Tell()
{
    return TellStream(file_);
}

int64_t File::Size()
{
    int64_t position = TellStream(file_);
    if (position < 0 || SeekStream(file_, 0, SEEK_END) != 0)
        return -1;
    int64_t size = TellStream(file_);
    if (SeekStream(file_, position, SEEK_SET) != 0)
        return -1;
    return size;
}

bool File::SetTime(int64_t epochSeconds, std::string* error)
{
    if (!file_ || fflush(file_) != 0) {
        *error = ErrorText(file_ ? errno : EBADF);
        return false;
    }
    bool set = SetFileTimes(Descriptor(), epochSeconds);
    if (!set)
        *error = ErrorText(errno);
    return set;
}

bool File::Close(std::string* error)
{
    if (!file_)
        return true;
    bool flushed = fflush(file_) == 0;
    // Saved at once, because fclose may overwrite errno.
    int flushErrno = errno;
    bool closed = fclose(file_) == 0;
    int closeErrno = errno;
    // The stream is gone even when fclose fails, so the pointer must not be used or closed again.
    file_ = nullptr;
    // An earlier failure goes first: the last flush can succeed although a write before it was
    // lost.
    if (failed_) {
        *error = ErrorText(errno_);
        return false;
    }
    if (!flushed || !closed) {
        *error = ErrorText(!flushed ? flushErrno : closeErrno);
        return false;
    }
    return true;
}

bool ComputePeChecksum(File* file, uint32_t fieldOffset, uint32_t* value)
{
    // Moves the file's position, which is left at the end; a caller that goes on must seek.
    if (!file->Seek(0))
        return false;
    PeChecksum checksum;
    PeChecksumBegin(&checksum, fieldOffset);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        int64_t got = file->Read(buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        PeChecksumAdd(&checksum, buffer.data(), (uint64_t)got);
    }
    *value = PeChecksumEnd(&checksum);
    return true;
}

bool ReadWholeFile(const fs::path& path, std::string* contents, std::string* error)
{
    File file;
    if (!file.Open(path, File::READ, error))
        return false;
    // Cleared only once the file is open, so a failed open leaves the old contents, while a read
    // error leaves what was read so far.
    contents->clear();
    char buffer[1 << 16];
    for (;;) {
        int64_t got = file.Read(buffer, sizeof buffer);
        if (got < 0) {
            *error = ErrorText(errno);
            return false;
        }
        if (got == 0)
            break;
        contents->append(buffer, (size_t)got);
    }
    return true;
}
