// A file that appears whole or not at all: written beside its target under
// a fresh name no one can guess, created only where nothing is (no
// symbolic link followed), through the descriptor that created it, with
// the mode of the file it replaces, then renamed onto the target. A target
// that is a device, a FIFO or a folder is refused, not replaced. On any
// failure the file beside is removed and the target keeps what it held.
#ifndef ZELTO_CBF_ATOMIC_FILE_H
#define ZELTO_CBF_ATOMIC_FILE_H

#include <cstddef>
#include <string>
#include <sys/uio.h>

namespace zelto::cbf {

// The marks around the target's name: '.', '.', 16 hex digits, '.tmp'.
inline constexpr std::size_t temporary_marks = 22;

class atomic_file {
public:
    // Creates the file beside `path`; throws ZELTO_CBF_SYSTEM_ERROR naming
    // `path` where it cannot.
    explicit atomic_file(const char* path);
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    // Writes every piece, whole.
    void write(const iovec* pieces, int count);
    // fsync when `durable`, then renames the file onto the target.
    void commit(bool durable);

    const std::string& temporary_name() const noexcept { return temporary_; }

private:
    [[noreturn]] void fail_naming_target(int error_number) const;

    std::string target_;
    std::string temporary_;
    int descriptor_ = -1;
    bool committed_ = false;
};

// The longest start of `name` of at most `room` bytes that cuts no UTF-8
// character in two.
std::string shortened_name(const std::string& name, std::size_t room);

}  // namespace zelto::cbf

#endif
