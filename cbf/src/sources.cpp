/*
 * Turns a path, a descriptor or a block of memory into one run of decompressed bytes. The first
 * bytes decide the way: packed input goes through a byte_source into expanded(), plain input is
 * kept or viewed as it is. Plain input in read_open_file is taken in pieces, with expansion_limit
 * asked after each how far reading may go. Small files from a path skip that check and are marked
 * read_at_once, so that a caller whose later reading fails can still run check_first_piece.
 */
#include "sources.h"

#include "expansion.h"
#include "expansion_limit.h"
#include "failure.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::cbf {

std::string system_message(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may not be in the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(error_number, buffer, sizeof buffer);
#else
    // This strerror_r returns an int; when it is not 0 the buffer's text cannot be relied on, so
    // the bare number is given.
    if (strerror_r(error_number, buffer, sizeof buffer) != 0) return "error " + std::to_string(error_number);
    return buffer;
#endif
}

namespace {

[[noreturn]] void fail_system(int error_number) {
    fail(ZELTO_CBF_SYSTEM_ERROR, system_message(error_number));
}

// Up to `size` bytes, fewer only where the descriptor's file ends.
std::size_t read_fully(int descriptor, unsigned char* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // One call asks for 1 GiB at most; whatever is left, or came up short, is asked for on the
        // next round.
        const std::size_t ask = size - done < (std::size_t{1} << 30) ? size - done : (1 << 30);
        const ssize_t got = ::read(descriptor, into + done, ask);
        if (got < 0) {
            // A signal that came before any byte did is no failure, so the same read is tried
            // again. Every other error throws, EAGAIN on a non-blocking descriptor included.
            if (errno == EINTR) continue;
            fail_system(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Reads up to `size` more bytes onto the end of `buffer`, in steps that
// grow it only as bytes arrive; the bytes read.
std::size_t read_onto(int descriptor, byte_buffer& buffer, std::size_t size) {
    // Steps of 64 MiB: 150 MiB asked for comes as 64, 64 and 22.
    constexpr std::size_t step = std::size_t{1} << 26;
    std::size_t total = 0;
    while (total < size) {
        const std::size_t ask = size - total < step ? size - total : step;
        const std::size_t got = read_fully(descriptor, buffer.room_for(ask), ask);
        buffer.grow(got);
        total += got;
        // read_fully comes back short only at the file's end, so no further read is needed.
        if (got < ask) break;
    }
    return total;
}

// Gives out `head` first and the descriptor's bytes after it, since the bytes read to recognise
// the compression are gone from the descriptor. `head` is held by reference and must outlive the
// source. A read never spans the two: with 100 bytes of head left, a request for 4096 returns 100,
// so a short read here does not mean the end.
class descriptor_source final : public byte_source {
public:
    descriptor_source(int descriptor, const byte_buffer& head)
        : descriptor_(descriptor), head_(head) {}
    std::size_t read(unsigned char* into, std::size_t size) override {
        if (taken_ < head_.size()) {
            const std::size_t left = head_.size() - taken_;
            const std::size_t give = size < left ? size : left;
            std::memcpy(into, head_.data() + taken_, give);
            taken_ += give;
            return give;
        }
        return read_fully(descriptor_, into, size);
    }

private:
    int descriptor_;
    const byte_buffer& head_;
    std::size_t taken_ = 0;
};

class memory_source final : public byte_source {
public:
    memory_source(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(unsigned char* into, std::size_t size) override {
        const std::size_t give = size < size_ - at_ ? size : size_ - at_;
        // at_ never passes size_, so the subtraction above cannot wrap. An empty source may have a
        // null pointer, which memcpy must not get even for 0 bytes.
        if (give != 0) std::memcpy(into, data_ + at_, give);
        at_ += give;
        return give;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

file_bytes owning(byte_buffer&& buffer) {
    file_bytes file;
    file.owned = std::move(buffer);
    // Taken from file.owned after the move, as `buffer` no longer holds the bytes.
    file.data = file.owned.data();
    file.size = file.owned.size();
    return file;
}

// An open file read from where it stands, no further than its headers
// allow; `known_size` is how long a file on disk is, 0 for unknown.
file_bytes read_open_file(int descriptor, std::size_t known_size) {
    byte_buffer head;
    head.reserve(known_size != 0 && known_size < file_piece ? known_size : file_piece);
    head.grow(read_fully(descriptor, head.room_for(file_piece), file_piece));
    const compression packed = compression_of(head.data(), head.size());
    if (packed != compression::none) {
        descriptor_source source(descriptor, head);
        return owning(expanded(source, packed));
    }
    // A first piece that is not full is the whole file, and is returned without a look at its
    // headers.
    if (head.size() < file_piece) return owning(std::move(head));
    expansion_limit limit;
    limit.check(head.data(), head.size());
    if (known_size != 0 && known_size <= limit.limit()) {
        // The usual frame: the rest in one read.
        read_onto(descriptor, head, known_size - head.size());
        return owning(std::move(head));
    }
    // More sections to come, or more bytes than any header allows: read
    // what the headers so far allow, and look again.
    while (true) {
        // One byte more than the limit is asked for, so that a file longer than its headers allow
        // shows itself. With a limit of 5 MiB and 1 MiB held, that is 4 MiB and 1 byte; a smaller
        // remainder is raised to a whole piece. The loop ends when a round reads nothing or the
        // check throws.
        const std::uint64_t allowed = limit.limit() + 1 - head.size();
        const std::size_t ask = allowed > file_piece ? static_cast<std::size_t>(allowed)
                                                     : file_piece;
        if (read_onto(descriptor, head, ask) == 0) return owning(std::move(head));
        limit.check(head.data(), head.size());
    }
}

file_bytes decompressed(const unsigned char* data, std::size_t size) {
    const compression packed = compression_of(data, size);
    if (packed == compression::none) {
        file_bytes file;
        // `owned` stays empty here, so the caller's memory must outlive the result.
        file.data = data;
        file.size = size;
        return file;
    }
    memory_source source(data, size);
    return owning(expanded(source, packed));
}

// Called only for what is not a regular file. open follows symbolic links, so none arrives here
// and the last line takes what is left.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "a socket";
}

// Closes the descriptor on every way out of read_path, exceptions included; copying is deleted, as
// a copy would close it twice.
class descriptor_closer {
public:
    explicit descriptor_closer(int descriptor) : descriptor_(descriptor) {}
    ~descriptor_closer() { ::close(descriptor_); }
    descriptor_closer(const descriptor_closer&) = delete;
    descriptor_closer& operator=(const descriptor_closer&) = delete;

private:
    int descriptor_;
};

}  // namespace

file_bytes read_path(const char* path) {
    // Non-blocking, so that a FIFO is not waited on before it is refused.
    const int descriptor = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT) {
        throw failure{ZELTO_CBF_SYSTEM_ERROR, std::string("no such file: ") + path, true};
    }
    if (descriptor < 0) fail_system(errno);
    const descriptor_closer closer(descriptor);
    struct stat status {};
    // Asked of the open descriptor and not of the path, so the file checked is the one that is
    // read.
    if (::fstat(descriptor, &status) != 0) fail_system(errno);
    if (!S_ISREG(status.st_mode)) {
        fail_file(std::string("not a regular file but ") + kind_of(status.st_mode));
    }
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    if (size <= max_text) {
        // Whatever its headers state, a file may be that long: read at once.
        byte_buffer whole;
        whole.grow(read_fully(descriptor, whole.room_for(size), size));
        const compression packed = compression_of(whole.data(), whole.size());
        file_bytes file;
        if (packed == compression::none) {
            file = owning(std::move(whole));
        } else {
            memory_source source(whole.data(), whole.size());
            file = owning(expanded(source, packed));
        }
        // Set for a packed file too, whose data are by then the expanded bytes.
        file.read_at_once = true;
        return file;
    }
    return read_open_file(descriptor, size);
}

// A descriptor may be a pipe or stand in mid-file, so its length is passed as unknown. It is left
// open for the caller.
file_bytes read_descriptor(int descriptor) { return read_open_file(descriptor, 0); }

file_bytes read_memory(const void* data, std::size_t size) {
    return decompressed(static_cast<const unsigned char*>(data), size);
}

// Repeats the first check of read_open_file with a fresh limit and exactly one piece. A file
// shorter than a piece is passed over, as it is there.
void check_first_piece(const file_bytes& file) {
    if (file.read_at_once && file.size >= file_piece &&
        compression_of(file.data, file.size) == compression::none) {
        expansion_limit().check(file.data, file_piece);
    }
}

}  // namespace zelto::cbf
