#include "sfxpack/run/TreeDigest.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "format/HexText.h"
#include "sfxpack/run/Descriptor.h"

namespace {

const size_t COPY_BUFFER_SIZE = 1 << 20;

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (context_)
            EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
    }
    void Add(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
    void AddNumber(uint64_t value)
    {
        unsigned char bytes[8];
        for (int i = 0; i < 8; i++)
            bytes[i] = (unsigned char)(value >> (8 * i));
        Add(bytes, sizeof bytes);
    }
    // A text with its length first, so that no two sequences of texts
    // give the same bytes.
    void AddText(const std::string& text)
    {
        AddNumber(text.size());
        Add(text.data(), text.size());
    }
    std::string Hex()
    {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_.get(), value, &size);
        return HexOf(std::string_view((const char*)value, size));
    }
    bool Usable() const { return context_ != nullptr; }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// One walk over a tree, in the order of the names' bytes in each folder,
// adding every entry to the digest and, where a copy is asked for, copying
// it. Nothing is followed: a link is its target's text.
class TreeWalk {
public:
    TreeWalk(bool copy, uid_t owner, gid_t group) : copy_(copy), owner_(owner), group_(group), buffer_(COPY_BUFFER_SIZE) {}

    bool Walk(const fs::path& from, const fs::path& to, std::string* digest, std::string* error);

private:
    bool Entry(int from, int to, const std::string& name, const std::string& relative);
    bool Folder(int from, int to, const std::string& relative);
    bool File(int from, int to, const std::string& name, const struct stat& info);
    bool Fail(const std::string& relative, const std::string& what)
    {
        error_ = (relative.empty() ? "" : relative + ": ") + what;
        return false;
    }
    bool Owned(int to, const std::string& name)
    {
        return owner_ == (uid_t)-1 || fchownat(to, name.c_str(), owner_, group_, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool copy_;
    uid_t owner_;
    gid_t group_;
    std::vector<char> buffer_;
    Sha256 sum_;
    std::string error_;
};

bool TreeWalk::Walk(const fs::path& from, const fs::path& to, std::string* digest, std::string* error)
{
    if (!sum_.Usable()) {
        *error = "no SHA-256";
        return false;
    }
    Descriptor root(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (root.Value < 0 || fstat(root.Value, &info) != 0) {
        *error = Utf8FromPath(from) + ": " + ErrorText(errno);
        return false;
    }
    sum_.AddText("");
    sum_.AddNumber(info.st_mode);
    int target = -1;
    if (copy_) {
        if (mkdir(to.c_str(), 0700) != 0 || (target = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
            *error = Utf8FromPath(to) + ": " + ErrorText(errno);
            return false;
        }
    }
    Descriptor copy(target);
    bool walked = Folder(root.Value, target, "");
    if (walked && copy_ && (fchmod(target, info.st_mode & 07777) != 0
                            || (owner_ != (uid_t)-1 && fchown(target, owner_, group_) != 0)))
        walked = Fail("", ErrorText(errno));
    if (!walked) {
        *error = error_;
        return false;
    }
    *digest = sum_.Hex();
    return true;
}

bool TreeWalk::Folder(int from, int to, const std::string& relative)
{
    int listing = dup(from);
    DIR* folder = listing < 0 ? nullptr : fdopendir(listing);
    if (!folder) {
        if (listing >= 0)
            close(listing);
        return Fail(relative, ErrorText(errno));
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!Entry(from, to, name, relative.empty() ? name : relative + "/" + name))
            return false;
    }
    return true;
}

bool TreeWalk::Entry(int from, int to, const std::string& name, const std::string& relative)
{
    struct stat info {};
    if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(relative, ErrorText(errno));
    sum_.AddText(relative);
    sum_.AddNumber(info.st_mode);
    if (S_ISLNK(info.st_mode)) {
        std::string target(PATH_MAX, '\0');
        ssize_t length = readlinkat(from, name.c_str(), &target[0], target.size());
        if (length < 0)
            return Fail(relative, ErrorText(errno));
        target.resize((size_t)length);
        sum_.AddText(target);
        if (copy_ && (symlinkat(target.c_str(), to, name.c_str()) != 0 || !Owned(to, name)))
            return Fail(relative, ErrorText(errno));
        return true;
    }
    if (S_ISREG(info.st_mode))
        return File(from, to, name, info) || Fail(relative, error_);
    if (!S_ISDIR(info.st_mode))
        return Fail(relative, "neither a file, a folder nor a link");
    Descriptor below(openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.Value < 0)
        return Fail(relative, ErrorText(errno));
    int target = -1;
    if (copy_ && (mkdirat(to, name.c_str(), 0700) != 0
                  || (target = openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0))
        return Fail(relative, ErrorText(errno));
    Descriptor copy(target);
    if (!Folder(below.Value, target, relative))
        return false;
    if (copy_ && (fchmod(target, info.st_mode & 07777) != 0 || !Owned(to, name)))
        return Fail(relative, ErrorText(errno));
    return true;
}

bool TreeWalk::File(int from, int to, const std::string& name, const struct stat& info)
{
    Descriptor source(openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.Value < 0) {
        error_ = ErrorText(errno);
        return false;
    }
    Descriptor copy(copy_ ? openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1);
    if (copy_ && copy.Value < 0) {
        error_ = ErrorText(errno);
        return false;
    }
    sum_.AddNumber((uint64_t)info.st_size);
    uint64_t total = 0;
    for (;;) {
        ssize_t got = read(source.Value, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = ErrorText(errno);
            return false;
        }
        if (got == 0)
            break;
        sum_.Add(buffer_.data(), (size_t)got);
        total += (uint64_t)got;
        for (ssize_t written = 0; copy_ && written < got;) {
            ssize_t put = write(copy.Value, buffer_.data() + written, (size_t)(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                error_ = ErrorText(errno);
                return false;
            }
            written += put;
        }
    }
    // A file that changed its size under the walk is not what was listed.
    if (total != (uint64_t)info.st_size) {
        error_ = "changed while it was read";
        return false;
    }
    if (copy_ && (fchmod(copy.Value, info.st_mode & 07777) != 0
                  || (owner_ != (uid_t)-1 && fchown(copy.Value, owner_, group_) != 0))) {
        error_ = ErrorText(errno);
        return false;
    }
    return true;
}

} // namespace

bool DigestTree(const fs::path& root, std::string* digest, std::string* error)
{
    TreeWalk walk(false, (uid_t)-1, (gid_t)-1);
    return walk.Walk(root, fs::path(), digest, error);
}

bool CopyTreeWithDigest(const fs::path& from, const fs::path& to, uid_t owner, gid_t group, std::string* digest,
                        std::string* error)
{
    TreeWalk walk(true, owner, group);
    return walk.Walk(from, to, digest, error);
}
