// The C API: arguments checked, the core called, every failure turned into
// a code and a message. No exception leaves these functions.
#include <zelto/cbf.h>

#include "failure.h"
#include "expansion_limit.h"
#include "image.h"
#include "many_sections.h"
#include "python_text.h"
#include "writer.h"

#include <zelto/codec.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

using namespace zelto::cbf;

namespace {

// Writes the text so that it fits the caller's room with its closing zero; a null or zero-sized
// room gets nothing. At most message_size - 1 bytes are copied. The loop looks at the first byte
// left out: with "aé" (3 bytes) and a room of 3, length starts at 2, text[2] is the second byte of
// "é", so length drops to 1 and the message is "a".
void put_message(char* message, std::size_t message_size, const std::string& text) {
    if (message == nullptr || message_size == 0) return;
    std::size_t length = text.size() < message_size - 1 ? text.size() : message_size - 1;
    // Cut at a character's start, so that the UTF-8 stays whole.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) --length;
    }
    // length is at most message_size - 1, so the closing zero lands inside the room.
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

// What a failure tells beyond its code and its message, where the options
// ask for it: a system call's errno (0 otherwise), and the whole message
// when the caller's room cuts it (else null).
struct failure_details {
    // Null when the caller did not ask; guarded tests each pointer before it writes through it.
    int* error_number = nullptr;
    char** whole_message = nullptr;
};

// The write options of the first version end before `level`: a caller built
// with that header passes that size, and its struct holds no later field.
constexpr std::size_t first_write_options_size = offsetof(zelto_cbf_write_options, level);

// The least struct_size each options struct may have.
constexpr std::size_t least_size(const zelto_cbf_read_options*) {
    // The overload is chosen by the pointer's type alone and the pointer is not read, so
    // details_of can ask for either struct through one template.
    return sizeof(zelto_cbf_read_options);
}
// Smaller than sizeof, so that callers built with the first header are still taken. A field from
// `level` on must therefore be tested with holds before it is read.
constexpr std::size_t least_size(const zelto_cbf_write_options*) {
    return first_write_options_size;
}

// Whether the caller's struct reaches to the end of its field `field`.
template <typename Options, typename Field>
bool holds(const Options& options, const Field& field) {
    // The field's end, counted in bytes from the start of the struct. For `level` that is its
    // offset plus its own size, so a struct_size of first_write_options_size, which is only the
    // offset, gives false.
    const auto end = reinterpret_cast<const char*>(&field + 1) -
                     reinterpret_cast<const char*>(&options);
    // The whole field has to lie inside struct_size; a struct that ends in the middle of it does
    // not count as holding it.
    return options.struct_size >= static_cast<std::size_t>(end);
}

// Picks the two reporting pointers out of either options struct for guarded. It runs before the
// options are checked, as an argument of the guarded call, so it must cope with null and unset
// structs itself.
template <typename Options>
failure_details details_of(const Options* options) noexcept {
    // struct_size is tested before any other field is read, since a struct too small may not reach
    // them. The failure is then reported by code and message only, and the refusal itself is left
    // to the work that guarded runs.
    if (options == nullptr || options->struct_size < least_size(options)) return {};
    return {options->error_number, options->whole_message};
}

// A copy of the message for free(), if it is longer than the room.
void keep_whole(char** whole, std::size_t message_size, const std::string& text) {
    // The closing zero takes one byte, so a text of message_size bytes is already cut: with a room
    // of 8, 7 bytes fit and 8 do not.
    if (whole == nullptr || text.size() < message_size) return;
    *whole = static_cast<char*>(std::malloc(text.size() + 1));
    // If malloc fails the pointer stays null and the cut message has to do; this is not a failure
    // of its own. The extra byte copied is the closing zero of c_str().
    if (*whole != nullptr) std::memcpy(*whole, text.c_str(), text.size() + 1);
}

// Runs `work`; its failure becomes the code returned and the message,
// prefixed with `name` when given.
template <typename Work>
int guarded(const char* name, char* message, std::size_t message_size, Work&& work,
            failure_details details = {}) noexcept {
    // Both details are reset before the work starts, so a caller never sees values left from an
    // earlier call, whether this one succeeds or fails.
    if (details.error_number != nullptr) *details.error_number = 0;
    if (details.whole_message != nullptr) *details.whole_message = nullptr;
    try {
        // Two levels of try, because the handlers of the inner one build strings and may throw
        // themselves. What they throw is caught by the outer one, which is needed as the function
        // is noexcept and an escaping exception would end the program.
        try {
            work();
            // Success clears the message, so an old text in the caller's room does not look like a
            // new failure.
            put_message(message, message_size, "");
            return ZELTO_CBF_OK;
        } catch (const failure& f) {
            // The only place where a nonzero errno reaches the caller: running out of memory
            // leaves the 0 set at the start.
            if (details.error_number != nullptr) *details.error_number = f.error_number;
            // A failure that already names its file is not prefixed again; otherwise the text
            // becomes, for instance, "a.cbf: " followed by the message.
            const std::string text = name != nullptr && !f.names_the_file
                                         ? std::string(name) + ": " + f.message
                                         : f.message;
            put_message(message, message_size, text);
            // Comes after put_message, so the cut message is in place even when the copy of the
            // whole one cannot be made.
            keep_whole(details.whole_message, message_size, text);
            return f.code;
        } catch (const std::bad_alloc&) {
            // This text needs a string built from the name, which can itself run out of memory;
            // the outer handler then gives the shorter text with no name.
            put_message(message, message_size,
                        name != nullptr ? std::string(name) + ": out of memory" : "out of memory");
            return ZELTO_CBF_OUT_OF_MEMORY;
        }
    } catch (...) {
        // Making the message itself ran out of memory.
        put_message(message, message_size, "out of memory");
        // Every exception type that the inner handlers do not name also ends here and gets this
        // code, so a new kind of failure should be thrown as `failure` to keep its own code and
        // message.
        return ZELTO_CBF_OUT_OF_MEMORY;
    }
}

// The one bounds check behind the section functions: a null image and an index past the end both
// give null, which the getters turn into 0 or null. The pointer leads into the image's own vector
// and lasts no longer than the image.
const section* section_at(const zelto_cbf_image* image, std::size_t index) noexcept {
    if (image == nullptr || index >= image->sections.size()) return nullptr;
    return &image->sections[index];
}

// Section `index` of `image`, checked to fit `size` bytes at `values`
// (unless only its stream is to be checked).
const section& section_to_decode(const zelto_cbf_image* image, std::size_t index,
                                 const void* values, std::size_t size, bool check_only) {
    // Throws through fail, so it may only be called inside the work given to guarded.
    const section* s = section_at(image, index);
    if (s == nullptr) fail(ZELTO_CBF_INVALID_ARGUMENT, "no such section");
    // A null buffer is refused whatever size is stated with it, and the message then counts the
    // room as 0 bytes. A buffer larger than needed is accepted.
    if (!check_only && (values == nullptr || size < values_size(*s))) {
        fail(ZELTO_CBF_BUFFER_TOO_SMALL,
             "section " + decimal(std::uint64_t{index}) + "'s values take " +
                 decimal(std::uint64_t{values_size(*s)}) + " bytes, more than the " +
                 decimal(std::uint64_t{values == nullptr ? 0 : size}) + " given");
    }
    return *s;
}

// check_and_decode of the jobs: each one's outcome, or null when there
// was no memory for the bookkeeping (every job then out of memory).
std::unique_ptr<std::exception_ptr[]> run_jobs(const std::vector<section_job>& jobs,
                                               bool verify) noexcept {
    // Null is kept for the lack of memory alone: with no jobs at all, new[0] still gives a pointer
    // that is not null, so an empty list does not read as a failure.
    std::unique_ptr<std::exception_ptr[]> outcomes;
    try {
        // Each exception_ptr starts null, which the callers read as a job that succeeded.
        outcomes.reset(new std::exception_ptr[jobs.size()]);
        check_and_decode(jobs.data(), jobs.size(), verify, true, outcomes.get());
    } catch (const std::bad_alloc&) {
        // Outcomes already filled in are dropped as well, since the pass did not come to its end
        // and they cannot be relied on for every job.
        outcomes.reset();
    }
    return outcomes;
}

// The common path of the short read functions: they differ in the source and in where the values
// go, and all end in zelto_cbf_read. The status code is dropped, so a failure shows as a null
// image with its reason in the message.
zelto_cbf_image* read_returning(const zelto_cbf_source& source, int verify, int decode,
                                void* values, std::size_t values_size, char* message,
                                std::size_t message_size) noexcept {
    zelto_cbf_read_options options;
    // The init call sets struct_size, without which zelto_cbf_read would refuse the options, and
    // gives the defaults for the fields not set below.
    zelto_cbf_read_options_init(&options);
    options.verify = verify;
    options.decode = decode;
    options.values = values;
    options.values_size = values_size;
    // Stays null on failure, as zelto_cbf_read stores an image only on success.
    zelto_cbf_image* image = nullptr;
    zelto_cbf_read(&source, &options, &image, message, message_size);
    return image;
}

// Gathers the caller's arguments without copying the pixels or the header: the frame points at the
// caller's memory, which must stay as it is until the write returns.
frame_to_write frame_of(const char* element_type, const char* values_type, const void* values,
                        std::size_t columns, std::size_t rows, const char* header,
                        std::size_t header_length) {
    // A null header with length 0 means no header and becomes an empty view; null with a length is
    // a caller's mistake and is refused.
    if (header == nullptr && header_length != 0)
        fail(ZELTO_CBF_INVALID_ARGUMENT, "no header contents given");
    return frame_to_write{element_type, values_type, values, columns, rows,
                          std::string_view(header == nullptr ? "" : header, header_length)};
}

// Turns the C options into the core's settings and throws on bad ones, so it belongs inside
// guarded. Null options mean the defaults of write_settings.
write_settings settings_of(const zelto_cbf_write_options* options) {
    write_settings settings;
    if (options == nullptr) return settings;
    // Has to come before the other fields are read: a struct that was never initialised, or is too
    // short, is refused here.
    if (options->struct_size < first_write_options_size) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "write options not set by zelto_cbf_write_options_init");
    }
    // Name and text part are replaced only where given; otherwise the defaults of write_settings
    // stand. An empty text part that is not null still counts as given.
    if (options->name != nullptr) settings.name = options->name;
    if (options->text_part != nullptr)
        settings.text_part = std::string_view(options->text_part, options->text_part_size);
    else if (options->text_part_size != 0)
        fail(ZELTO_CBF_INVALID_ARGUMENT, "no text part given");
    settings.padding = options->padding;
    settings.convention = options->convention;
    settings.compression = options->compression;
    // The one field here that a first-version struct lacks; for such a caller the default level of
    // write_settings stays.
    if (holds(*options, options->level)) settings.level = options->level;
    // Any other number is refused instead of being taken for one of the two, so a wrong value
    // cannot silently change whether the file is synced.
    if (options->durability != ZELTO_CBF_SYNC && options->durability != ZELTO_CBF_NO_SYNC)
        fail(ZELTO_CBF_INVALID_ARGUMENT, "unknown durability");
    settings.durable = options->durability == ZELTO_CBF_SYNC;
    return settings;
}

}  // namespace

extern "C" {

const char* zelto_cbf_version(void) { return ZELTO_CBF_VERSION; }

// A struct that is too small is left untouched, its struct_size included. One that is larger gets
// only this version's fields set, and its struct_size says so.
void zelto_cbf_read_options_init_sized(zelto_cbf_read_options* options, std::size_t size) {
    // Only what the caller's struct holds: this version's fields are all
    // in the first version's struct, which is the least size taken.
    if (options == nullptr || size < sizeof *options) return;
    std::memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->verify = 1;
    options->decode = ZELTO_CBF_DECODE;
    options->hash_beside = 1;
    options->header_lines = 1;
}

// Reads an image from a path, a descriptor or memory, as the source's kind tells. The caller owns
// the image and gives it back with zelto_cbf_free.
int zelto_cbf_read(const zelto_cbf_source* source, const zelto_cbf_read_options* options,
                   zelto_cbf_image** image, char* message, std::size_t message_size) {
    // Done before any check, so that on every failure the caller finds null and not an old
    // pointer.
    if (image != nullptr) *image = nullptr;
    const char* name = nullptr;
    // The name that guarded puts before the message: the path by default, or the name in the
    // options, which also serves sources that have no path. The options are looked at only if
    // struct_size covers them.
    if (source != nullptr && source->kind == ZELTO_CBF_FROM_PATH) name = source->path;
    if (options != nullptr && options->struct_size >= sizeof *options && options->name != nullptr)
        name = options->name;
    // Held outside the work so that it outlives guarded; if reading fails halfway, the half-made
    // image is destroyed on return.
    std::unique_ptr<zelto_cbf_image> made;
    const int code = guarded(
        name, message, message_size,
        [&] {
        if (source == nullptr || image == nullptr)
            fail(ZELTO_CBF_INVALID_ARGUMENT, "no source or no place for the image given");
        // With null options the defaults of read_settings are used, not those of
        // zelto_cbf_read_options_init_sized; a default changed in one place may need changing in
        // the other.
        read_settings settings;
        if (options != nullptr) {
            if (options->struct_size < sizeof *options)
                fail(ZELTO_CBF_INVALID_ARGUMENT,
                     "read options not set by zelto_cbf_read_options_init");
            // Any nonzero flag counts as true.
            settings.verify = options->verify != 0;
            settings.hash_beside = options->hash_beside != 0;
            settings.header_lines = options->header_lines != 0;
            settings.decode = options->decode;
            settings.values = options->values;
            settings.values_size = options->values_size;
        }
        // Allocated inside guarded, so that lack of memory here becomes a code as well.
        made = std::make_unique<zelto_cbf_image>();
        read_image(*made, *source, settings);
        },
        details_of(options));
    // Success implies that image is not null, since the work refuses a null one, so no second test
    // is needed.
    if (code == ZELTO_CBF_OK) *image = made.release();
    return code;
}

// Takes the first `size` bytes of a file and the size of the whole file, so a caller need not have
// all of it at hand. Null data is accepted only with size 0.
int zelto_cbf_read_first_section(const void* data, std::size_t size, std::uint64_t file_size,
                                 zelto_cbf_image** image, char* message,
                                 std::size_t message_size) {
    if (image != nullptr) *image = nullptr;
    std::unique_ptr<zelto_cbf_image> made;
    const int code = guarded(nullptr, message, message_size, [&] {
        if (image == nullptr || (data == nullptr && size != 0))
            fail(ZELTO_CBF_INVALID_ARGUMENT, "no data or no place for the image given");
        // The bytes are the file's beginning, so 4096 bytes said to come from a file of 1000 are a
        // contradiction and refused.
        if (file_size < size)
            fail(ZELTO_CBF_INVALID_ARGUMENT, "the file is shorter than the bytes given");
        made = read_first_section(static_cast<const unsigned char*>(data), size, file_size);
    });
    if (code == ZELTO_CBF_OK) *image = made.release();
    return code;
}

// Stores the limit only after check has returned; the 0 set at the start is what a failure leaves
// behind.
int zelto_cbf_allowed_size(const void* data, std::size_t size, std::uint64_t* allowed,
                           char* message, std::size_t message_size) {
    if (allowed != nullptr) *allowed = 0;
    return guarded(nullptr, message, message_size, [&] {
        if (allowed == nullptr || (data == nullptr && size != 0))
            fail(ZELTO_CBF_INVALID_ARGUMENT, "no data or no place for the size given");
        expansion_limit limit;
        limit.check(static_cast<const unsigned char*>(data), size);
        *allowed = limit.limit();
    });
}

// Settled when the library is built: each compressed kind has a case only if its macro was
// defined. Plain is there in every build, and an unknown number gives 0 without an error.
int zelto_cbf_has_compression(int compression) {
    switch (compression) {
        case ZELTO_CBF_PLAIN: return 1;
#ifdef ZELTO_CBF_WITH_ZLIB
        case ZELTO_CBF_GZIP: return 1;
#endif
#ifdef ZELTO_CBF_WITH_BZIP2
        case ZELTO_CBF_BZIP2: return 1;
#endif
#ifdef ZELTO_CBF_WITH_XZ
        case ZELTO_CBF_XZ: return 1;
#endif
        default: return 0;
    }
}

// The source is a local that lives until the read returns. Members that a path has no use for are
// filled with null, -1 and 0.
zelto_cbf_image* zelto_cbf_read_file(const char* path, int verify, char* message,
                                     std::size_t message_size) {
    zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path, -1, nullptr, 0};
    return read_returning(source, verify, ZELTO_CBF_DECODE, nullptr, 0, message, message_size);
}

zelto_cbf_image* zelto_cbf_read_memory(const void* data, std::size_t size, int verify,
                                       char* message, std::size_t message_size) {
    zelto_cbf_source source{ZELTO_CBF_FROM_MEMORY, nullptr, -1, data, size};
    return read_returning(source, verify, ZELTO_CBF_DECODE, nullptr, 0, message, message_size);
}

zelto_cbf_image* zelto_cbf_read_descriptor(int descriptor, int verify, char* message,
                                           std::size_t message_size) {
    zelto_cbf_source source{ZELTO_CBF_FROM_DESCRIPTOR, nullptr, descriptor, nullptr, 0};
    return read_returning(source, verify, ZELTO_CBF_DECODE, nullptr, 0, message, message_size);
}

// The values go to the caller's buffer of values_size bytes, while the image returned still has to
// be freed on its own.
zelto_cbf_image* zelto_cbf_read_file_into(const char* path, int verify, void* values,
                                          std::size_t values_size, char* message,
                                          std::size_t message_size) {
    zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path, -1, nullptr, 0};
    return read_returning(source, verify, ZELTO_CBF_DECODE_INTO, values, values_size, message,
                          message_size);
}

// Works in two passes. The first reads each file and gathers its decoding jobs, the jobs of all
// files then run together, and the second sorts the outcomes back to their files. A failure
// touches only its own file, and the return value counts the images delivered.
std::size_t zelto_cbf_read_files(const char* const* paths, std::size_t count, int verify,
                                 zelto_cbf_image** images, int* statuses, char* messages,
                                 std::size_t message_size) {
    // Without a place for the images nothing is read and neither statuses nor messages are
    // written.
    if (images == nullptr) return 0;
    for (std::size_t i = 0; i < count; ++i) images[i] = nullptr;
    // The messages are one block with message_size bytes for each file: with 256 bytes, the
    // message of file 3 starts at byte 768.
    auto message_of = [&](std::size_t i) {
        return messages == nullptr ? nullptr : messages + i * message_size;
    };
    // A null array acts as an array of null paths, so each file gets its own status.
    auto path_of = [&](std::size_t i) { return paths == nullptr ? nullptr : paths[i]; };
    // Owns the images until the second pass hands them over, and keeps them alive while the jobs
    // run on their sections.
    std::vector<std::unique_ptr<zelto_cbf_image>> made(count);
    std::vector<int> codes(count, ZELTO_CBF_OK);
    // Each file read and its sections found; then the sections of all of
    // them checked and decoded in one pass (check_and_decode).
    read_settings sections_only;
    sections_only.decode = ZELTO_CBF_SECTIONS_ONLY;
    read_settings decoding;
    decoding.verify = verify != 0;
    std::vector<section_job> jobs;
    // File i's jobs: first[i] to first[i + 1].
    std::vector<std::size_t> first(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // Noted before plan_decoding adds anything, so that it also marks where to cut the list
        // back if this file fails.
        first[i] = jobs.size();
        codes[i] = guarded(path_of(i), message_of(i), message_size, [&] {
            zelto_cbf_source source{ZELTO_CBF_FROM_PATH, path_of(i), -1, nullptr, 0};
            made[i] = std::make_unique<zelto_cbf_image>();
            read_image(*made[i], source, sections_only);
            plan_decoding(*made[i], decoding, jobs);
        });
        // A failed file's jobs must go along with its image, since they would refer to sections
        // that no longer exist.
        if (codes[i] != ZELTO_CBF_OK) {
            made[i].reset();
            jobs.resize(first[i]);
        }
    }
    // Closes the last range. If file 0 has two jobs, file 1 fails and file 2 has one, first is 0,
    // 2, 2, 3 and file 1's range is empty.
    first[count] = jobs.size();
    const std::unique_ptr<std::exception_ptr[]> outcomes = run_jobs(jobs, decoding.verify);
    std::size_t read = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A file that failed in the first pass has no image here and keeps the code and message it
        // got then.
        if (made[i] != nullptr) {
            codes[i] = guarded(path_of(i), message_of(i), message_size, [&] {
                // Thrown inside guarded so that it becomes the usual code and message, with the
                // path in front.
                if (outcomes == nullptr) throw std::bad_alloc();
                // Jobs are looked at in their order in the file, so the first one that failed
                // gives the file's status, whichever finished first.
                for (std::size_t j = first[i]; j < first[i + 1]; ++j) {
                    if (!outcomes[j]) continue;
                    try {
                        std::rethrow_exception(outcomes[j]);
                    } catch (const failure& f) {
                        // As read_image refuses a damaged file, however it was read.
                        if (f.code == ZELTO_CBF_INVALID_FILE) check_first_piece(made[i]->file);
                        // Passes on the job's own failure, unless check_first_piece has already
                        // thrown another in its place.
                        throw;
                    }
                }
            });
            if (codes[i] == ZELTO_CBF_OK) {
                images[i] = made[i].release();
                ++read;
            }
        }
        // Statuses are optional; without them, a null in images still tells which files failed.
        if (statuses != nullptr) statuses[i] = codes[i];
    }
    return read;
}

// Decodes sections picked from any images, in one pass over all of them. Arguments are checked one
// by one first, so a bad one gets its own status and the rest still run. The images must stay
// alive and unchanged during the call.
std::size_t zelto_cbf_decode_many(const zelto_cbf_image* const* images, const std::size_t* sections,
                                  void* const* values, const std::size_t* values_sizes,
                                  std::size_t count, int verify, int* statuses, char* messages,
                                  std::size_t message_size) {
    auto message_of = [&](std::size_t i) {
        return messages == nullptr ? nullptr : messages + i * message_size;
    };
    std::vector<section_job> jobs;
    std::vector<int> codes(count, ZELTO_CBF_OK);
    // The jobs of the arguments that stand: job of[i] is argument i's.
    std::vector<std::size_t> of(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        codes[i] = guarded(nullptr, message_of(i), message_size, [&] {
            if (images == nullptr || sections == nullptr || values == nullptr ||
                values_sizes == nullptr)
                fail(ZELTO_CBF_INVALID_ARGUMENT, "no images, sections or values given");
            // A null entry in values asks for the stream to be checked without storing it, so no
            // buffer size is demanded for it.
            const section& s = section_to_decode(images[i], sections[i], values[i],
                                                 values_sizes[i], values[i] == nullptr);
            // Taken before the push, when the list's length is the index the new job will have. If
            // argument 1 of three is refused, `of` is 0, 0, 1, and its middle entry is not used.
            of[i] = jobs.size();
            jobs.push_back({&s, images[i]->file.data, values[i]});
        });
    }
    const std::unique_ptr<std::exception_ptr[]> outcomes = run_jobs(jobs, verify != 0);
    std::size_t decoded = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Refused arguments have no job, so their entry in `of` must not be followed; their
        // message from the first loop stays.
        if (codes[i] == ZELTO_CBF_OK) {
            codes[i] = guarded(nullptr, message_of(i), message_size, [&] {
                if (outcomes == nullptr) throw std::bad_alloc();
                if (outcomes[of[i]]) std::rethrow_exception(outcomes[of[i]]);
            });
        }
        if (codes[i] == ZELTO_CBF_OK) ++decoded;
        if (statuses != nullptr) statuses[i] = codes[i];
    }
    return decoded;
}

// The bytes a buffer needs for zelto_cbf_decode_into or an entry of zelto_cbf_decode_many. It is
// also 0 when there is no such section.
std::size_t zelto_cbf_section_values_size(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : values_size(*s);
}

// Leaves the image unchanged and writes only to the caller's buffer. Unlike in
// zelto_cbf_decode_many, a null buffer is an error here and not a request to check.
int zelto_cbf_decode_into(const zelto_cbf_image* image, std::size_t section, int verify,
                          void* values, std::size_t size, char* message,
                          std::size_t message_size) {
    return guarded(nullptr, message, message_size, [&] {
        const zelto::cbf::section& s = section_to_decode(image, section, values, size, false);
        decode_section(s, image->file.data, verify != 0, true, values);
    });
}

// The functions without a section index are short forms for section 0; an image with no sections
// gives 0 or null through the same bounds check.
std::size_t zelto_cbf_columns(const zelto_cbf_image* image) {
    return zelto_cbf_section_columns(image, 0);
}
std::size_t zelto_cbf_rows(const zelto_cbf_image* image) { return zelto_cbf_section_rows(image, 0); }
const char* zelto_cbf_element_type(const zelto_cbf_image* image) {
    return zelto_cbf_section_element_type(image, 0);
}
const void* zelto_cbf_values(const zelto_cbf_image* image) {
    return zelto_cbf_section_values(image, 0);
}

std::size_t zelto_cbf_section_count(const zelto_cbf_image* image) {
    return image == nullptr ? 0 : image->sections.size();
}
std::size_t zelto_cbf_section_columns(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : static_cast<std::size_t>(s->width);
}
std::size_t zelto_cbf_section_rows(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : static_cast<std::size_t>(s->height);
}
const char* zelto_cbf_section_element_type(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? nullptr : s->type->name;
}
std::size_t zelto_cbf_section_element_size(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : s->type->bytes;
}
int zelto_cbf_section_element_signed(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s != nullptr && s->type->is_signed ? 1 : 0;
}
// Relies on image->values having an entry for each section, at the same index; the bounds check is
// made against sections only.
const void* zelto_cbf_section_values(const zelto_cbf_image* image, std::size_t section) {
    return section_at(image, section) == nullptr ? nullptr : image->values[section];
}
const void* zelto_cbf_section_stream(const zelto_cbf_image* image, std::size_t section,
                                     std::size_t* size) {
    const zelto::cbf::section* s = section_at(image, section);
    // The image may hold no file bytes; the stream is then null with size 0, though its offset and
    // size can still be asked for separately.
    const bool held = s != nullptr && image->file.data != nullptr;
    if (size != nullptr) *size = held ? s->stream_size : 0;
    return held ? image->file.data + s->stream_offset : nullptr;
}
// Finds a field whatever the case of the name asked for. The first match wins, and the text
// returned belongs to the image.
const char* zelto_cbf_section_field(const zelto_cbf_image* image, std::size_t section,
                                    const char* name) {
    const zelto::cbf::section* s = section_at(image, section);
    if (s == nullptr || name == nullptr) return nullptr;
    // Lower-cased here, without allocating: names are short ASCII.
    const std::size_t length = std::strlen(name);
    for (const auto& [field, value] : s->mime) {
        // Lengths are compared first, which also keeps field[i] below within bounds.
        if (field.size() != length) continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            // Folds as Latin-1: "C" (0x43) becomes "c" (0x63) and 0xc9 becomes 0xe9. 0xd7 is the
            // multiplication sign, which has no lower case.
            const unsigned char folded = (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7)
                                             ? static_cast<unsigned char>(c + 0x20)
                                             : c;
            // Only the caller's name is folded, so the names in mime must already be in lower case
            // to be found.
            same = static_cast<unsigned char>(field[i]) == folded;
        }
        if (same) return value.c_str();
    }
    return nullptr;
}

std::size_t zelto_cbf_section_stream_offset(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : s->stream_offset;
}
std::size_t zelto_cbf_section_stream_size(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : s->stream_size;
}
std::size_t zelto_cbf_section_field_count(const zelto_cbf_image* image, std::size_t section) {
    const zelto::cbf::section* s = section_at(image, section);
    return s == nullptr ? 0 : s->mime.size();
}
// Walks the fields in stored order together with zelto_cbf_section_field_count. An index past the
// end gives null for both name and value.
const char* zelto_cbf_section_field_at(const zelto_cbf_image* image, std::size_t section,
                                       std::size_t index, const char** name) {
    const zelto::cbf::section* s = section_at(image, section);
    const bool found = s != nullptr && index < s->mime.size();
    if (name != nullptr) *name = found ? s->mime[index].first.c_str() : nullptr;
    return found ? s->mime[index].second.c_str() : nullptr;
}

// The length counts zero bytes inside the text, at which strlen would stop.
const char* zelto_cbf_text(const zelto_cbf_image* image, std::size_t* length) {
    if (length != nullptr) *length = image == nullptr ? 0 : image->text.size();
    return image == nullptr ? nullptr : image->text.c_str();
}
const char* zelto_cbf_header_contents(const zelto_cbf_image* image, std::size_t* length) {
    if (length != nullptr) *length = image == nullptr ? 0 : image->facts.header_contents.size();
    return image == nullptr ? nullptr : image->facts.header_contents.c_str();
}
// Searches from the end, so the last of several equal keys wins: "1" followed by "2" gives "2".
// Keys are compared exactly, case included. The value should be read by its length and not up to a
// closing zero.
const char* zelto_cbf_header_value(const zelto_cbf_image* image, const char* key,
                                   std::size_t* length) {
    if (length != nullptr) *length = 0;
    if (image == nullptr || key == nullptr) return nullptr;
    const std::string_view wanted(key);
    for (auto it = image->facts.values.rbegin(); it != image->facts.values.rend(); ++it) {
        if (it->first == wanted) {
            if (length != nullptr) *length = it->second.size();
            return it->second.data();
        }
    }
    return nullptr;
}
// Tells a missing name from an empty one: the first gives null, the second an empty string of
// length 0.
const char* zelto_cbf_block_name(const zelto_cbf_image* image, std::size_t* length) {
    if (length != nullptr) *length = 0;
    if (image == nullptr || !image->facts.has_name) return nullptr;
    if (length != nullptr) *length = image->facts.name.size();
    return image->facts.name.c_str();
}

// Null is allowed, as delete ignores it. Texts and streams got from the image's getters point into
// it and end with it.
void zelto_cbf_free(zelto_cbf_image* image) { delete image; }

void zelto_cbf_write_options_init_sized(zelto_cbf_write_options* options, std::size_t size) {
    // Only what the caller's struct holds, which may end before this
    // version's last fields; of a later, larger one, the fields known here.
    if (options == nullptr || size < first_write_options_size) return;
    // The smaller of the two sizes, so that neither memory past the caller's struct is written nor
    // fields counted that this version does not know.
    const std::size_t known = size < sizeof *options ? size : sizeof *options;
    std::memset(options, 0, known);
    // Records how much was really set, not what the caller passed; holds and settings_of later
    // decide by it.
    options->struct_size = known;
    options->padding = 4095;
    options->compression = ZELTO_CBF_PLAIN;
    options->durability = ZELTO_CBF_SYNC;
    // Tested through the struct_size just stored, so a first-version struct is not written past
    // its end.
    if (holds(*options, options->level)) options->level = ZELTO_CBF_DEFAULT_LEVEL;
}

// Checks, gathers and writes within one guarded call, so a bad argument and a failed system call
// reach the caller in the same way.
int zelto_cbf_write(const char* path, const zelto_cbf_write_options* options,
                    const char* element_type, const void* values, std::size_t columns,
                    std::size_t rows, const char* header_contents, std::size_t header_length,
                    char* message, std::size_t message_size) {
    return guarded(
        nullptr, message, message_size,
        [&] {
            if (path == nullptr) fail(ZELTO_CBF_INVALID_ARGUMENT, "no path given");
            const std::size_t written =
                write_path(path,
                           frame_of(element_type, options ? options->values_type : nullptr,
                                    values, columns, rows, header_contents, header_length),
                           settings_of(options));
            // Set only once write_path has returned, so after a failure the caller's number is
            // unchanged.
            if (options != nullptr && options->file_size != nullptr) *options->file_size = written;
        },
        details_of(options));
}

int zelto_cbf_write_file(const char* path, const char* element_type, const void* values,
                         std::size_t columns, std::size_t rows, const char* header_contents,
                         std::size_t header_length, char* message, std::size_t message_size) {
    // Null options give the default settings. The code is reduced to 0 or -1, and the message
    // still tells the reason.
    return zelto_cbf_write(path, nullptr, element_type, values, columns, rows, header_contents,
                           header_length, message, message_size) == ZELTO_CBF_OK
               ? 0
               : -1;
}

// Gives the file's bytes to the caller, who releases them with zelto_cbf_free_memory. Both outputs
// are cleared first and are set only after the whole file has been made.
int zelto_cbf_write_memory(const zelto_cbf_write_options* options, const char* element_type,
                           const void* values, std::size_t columns, std::size_t rows,
                           const char* header_contents, std::size_t header_length, void** data,
                           std::size_t* size, char* message, std::size_t message_size) {
    if (data != nullptr) *data = nullptr;
    if (size != nullptr) *size = 0;
    return guarded(nullptr, message, message_size, [&] {
        if (data == nullptr || size == nullptr)
            fail(ZELTO_CBF_INVALID_ARGUMENT, "no place for the file's bytes given");
        // The buffer owns the bytes until release, so a failure before that frees them; the size
        // is read first, while the buffer still has it.
        byte_buffer file = write_bytes(
            frame_of(element_type, options ? options->values_type : nullptr, values, columns,
                     rows, header_contents, header_length),
            settings_of(options));
        *size = file.size();
        *data = file.release();
    });
}

// Uses std::free, so what byte_buffer releases has to come from malloc or its kin.
void zelto_cbf_free_memory(void* data) { std::free(data); }

std::size_t zelto_cbf_stream_max_size(std::size_t count) {
    return zelto::max_compressed_size(count);
}

// Works without guarded and gives no message. The byte count is stored on failure too, and any
// status but ok is reported as a buffer too small.
int zelto_cbf_stream_compress(std::size_t count, const int32_t* numbers, void* stream,
                              std::size_t capacity, std::size_t* written) {
    const zelto::result r = zelto::compress_numbers(count, numbers, stream, capacity);
    if (written != nullptr) *written = r.bytes;
    return r.code == zelto::status::ok ? ZELTO_CBF_OK : ZELTO_CBF_BUFFER_TOO_SMALL;
}

// Stores how far the decoder got, in bytes and in values, even on failure, so a caller can see
// where a short stream ended.
int zelto_cbf_stream_decompress(std::size_t count, const void* stream, std::size_t size,
                                int32_t* numbers, std::size_t* consumed, std::size_t* decoded) {
    const zelto::result r = zelto::decompress_numbers(count, stream, size, numbers);
    if (consumed != nullptr) *consumed = r.bytes;
    if (decoded != nullptr) *decoded = r.values;
    return r.code == zelto::status::ok ? ZELTO_CBF_OK : ZELTO_CBF_TRUNCATED_STREAM;
}

}  // extern "C"
