// A growable run of bytes that is never zeroed: a file read into it costs
// the read alone, and a large one takes huge pages (huge_pages.h), whose
// faults are a few hundredths of those of 4-kB pages. Allocation failure throws std::bad_alloc, which the C API
// reports as ZELTO_CBF_OUT_OF_MEMORY.
#ifndef ZELTO_CBF_BYTE_BUFFER_H
#define ZELTO_CBF_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "huge_pages.h"

namespace zelto::cbf {

class byte_buffer {
public:
    byte_buffer() = default;
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;
    byte_buffer(byte_buffer&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    byte_buffer& operator=(byte_buffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    ~byte_buffer() { std::free(data_); }

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    // Room for at least `capacity` bytes; what is held stays.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(grown);
        capacity_ = capacity;
        advise_huge_pages(data_, capacity_);
    }
    // Room for `more` bytes past the end, growing by half again at least.
    unsigned char* room_for(std::size_t more) {
        if (more > capacity_ - size_) {
            if (more > SIZE_MAX - size_) throw std::bad_alloc();
            std::size_t wanted = size_ + more;
            std::size_t grown = capacity_ + capacity_ / 2;
            reserve(grown > wanted ? grown : wanted);
        }
        return data_ + size_;
    }
    // Marks `more` bytes written at room_for's pointer as held.
    void grow(std::size_t more) noexcept { size_ += more; }
    void append(const void* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(room_for(count), bytes, count);
        size_ += count;
    }
    void resize_down(std::size_t size) noexcept {
        if (size < size_) size_ = size;
    }
    // Hands the bytes over to free().
    unsigned char* release() noexcept {
        unsigned char* held = data_;
        data_ = nullptr;
        size_ = capacity_ = 0;
        return held;
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zelto::cbf

#endif
