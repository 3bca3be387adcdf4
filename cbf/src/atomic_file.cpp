/*
 * Writes bytes under a random temporary name in the target's own folder, then puts them in place
 * with one rename, so the target's name leads to the old contents or the new. The constructor
 * picks the name and opens the descriptor, write() may then be called repeatedly, and commit()
 * comes last because it closes the descriptor. Until the rename has succeeded, the destructor
 * removes the temporary file.
 */
#include "atomic_file.h"

#include "failure.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::cbf {
namespace {

// A file name's limit where the folder reports none.
constexpr long default_name_max = 255;

std::uint64_t random_word() {
    std::uint64_t word = 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&word);
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until all
    // eight are filled.
    while (got < sizeof word) {
        const ssize_t n = getrandom(bytes + got, sizeof word - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_system(errno, "no random name");
        }
        got += static_cast<std::size_t>(n);
    }
    return word;
}

}  // namespace

std::string shortened_name(const std::string& name, std::size_t room) {
    if (name.size() <= room) return name;
    // name[end] is the first byte cut off; while it is a continuation byte (10xxxxxx) the cut
    // moves back. With room 2, the bytes 61 c3 a9 are cut at a9, then at c3, which leaves 61.
    std::size_t end = room;
    // Back to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end);
}

atomic_file::atomic_file(const char* path) : target_(path) {
    if (target_.empty()) fail(ZELTO_CBF_INVALID_ARGUMENT, "no path given");
    // The mode of the regular file there, if any, to keep.
    bool keep_mode = false;
    mode_t mode = 0;
    struct stat status {};
    if (::stat(path, &status) == 0) {
        if (!S_ISREG(status.st_mode)) {
            // EEXIST, as the Python library says it for its other outputs.
            throw failure{ZELTO_CBF_SYSTEM_ERROR,
                          target_ + ": not a regular file, so not replaced", EEXIST};
        }
        keep_mode = true;
        mode = status.st_mode & 07777;
    }
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/"
                                                                 : target_.substr(0, slash);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = default_name_max;
    // A limit of 255 leaves 255 - 22 = 233 bytes for the target's name; a limit of 22 or less
    // leaves none of it.
    const std::size_t room = static_cast<std::size_t>(name_max) > temporary_marks
                                 ? static_cast<std::size_t>(name_max) - temporary_marks
                                 : 0;
    const std::string kept = shortened_name(base, room);
    const std::string prefix = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    while (true) {
        char marks[40];
        std::snprintf(marks, sizeof marks, ".%016llx.tmp",
                      static_cast<unsigned long long>(random_word()));
        temporary_ = prefix + "." + kept + marks;
        // The mode goes through the umask, as a new file's would.
        descriptor_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) break;
        // Only a name already taken is worth another draw; other errors would come back each time.
        if (errno != EEXIST) fail_naming_target(errno);
    }
    if (keep_mode && ::fchmod(descriptor_, mode) != 0) {
        // The destructor does not run when a constructor throws, so the cleanup is done here, with
        // errno saved before close and unlink can change it.
        const int error_number = errno;
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(temporary_.c_str());
        fail_naming_target(error_number);
    }
}

atomic_file::~atomic_file() {
    if (descriptor_ >= 0) ::close(descriptor_);
    if (!committed_) ::unlink(temporary_.c_str());
}

void atomic_file::fail_naming_target(int error_number) const {
    fail_system(error_number, target_);
}

void atomic_file::write(const iovec* pieces, int count) {
    // A copy, since a partial write has to move the start of a piece and the caller's are const.
    iovec rest[16];
    while (count > 0) {
        const int taken = count < 16 ? count : 16;
        for (int i = 0; i < taken; ++i) rest[i] = pieces[i];
        int first = 0;
        while (first < taken) {
            const ssize_t written = ::writev(descriptor_, rest + first, taken - first);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail_naming_target(errno);
            }
            // A write may take part of what it is given.
            std::size_t done = static_cast<std::size_t>(written);
            // Drops the pieces written whole, empty ones too. If 15 bytes of pieces of 10 and 20
            // are taken, the first goes and the second resumes at byte 5 with 15 left.
            while (first < taken && done >= rest[first].iov_len) {
                done -= rest[first].iov_len;
                ++first;
            }
            if (first < taken) {
                rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + done;
                rest[first].iov_len -= done;
            }
        }
        pieces += taken;
        count -= taken;
    }
}

void atomic_file::commit(bool durable) {
    if (durable && ::fsync(descriptor_) != 0) fail_naming_target(errno);
    const int descriptor = descriptor_;
    // Cleared before close, so that the destructor does not close the same number again if close
    // reports an error.
    descriptor_ = -1;
    if (::close(descriptor) != 0) fail_naming_target(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail_naming_target(errno);
    committed_ = true;
}

}  // namespace zelto::cbf
