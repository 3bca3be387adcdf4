#include "reading.h"

#include "arguments.h"
#include "failures.h"
#include "unlocked.h"
#include "values.h"

#include "huge_pages.h"

#include <zelto/cbf.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zelto::cbf_python {
namespace {

using zelto::python::argument_buffer;
using zelto::python::get_buffer;
using zelto::python::items;
using zelto::python::unlocked_if;

// What read() does with the values, as the package asks for it.
enum read_mode { decode_values = 0, sections_only = 2, streams_only = 3 };
// Where read() takes its file from.
enum source_kind { from_path = 0, from_descriptor = 1, from_memory = 2 };

#if PY_MAJOR_VERSION >= 3
#define ZELTO_INT_FROM_SIZE PyLong_FromSize_t
#else
#define ZELTO_INT_FROM_SIZE PyInt_FromSize_t
#endif

struct image_deleter {
    void operator()(zelto_cbf_image* image) const noexcept { zelto_cbf_free(image); }
};
using image_pointer = std::unique_ptr<zelto_cbf_image, image_deleter>;

// The buffer protocol's format of a section's values.
const char* format_of(const zelto_cbf_image* image, std::size_t section) {
    const bool is_signed = zelto_cbf_section_element_signed(image, section) != 0;
    switch (zelto_cbf_section_element_size(image, section)) {
        case 1: return is_signed ? "b" : "B";
        case 2: return is_signed ? "h" : "H";
        default: return is_signed ? "i" : "I";
    }
}

PyObject* latin1(const char* text) {
    return PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(std::strlen(text)), nullptr);
}

// The section's MIME fields in file order: a dict, which keeps its order
// from Python 3.7 on; before, the (name, value) pairs for an OrderedDict.
PyObject* mime_of(const zelto_cbf_image* image, std::size_t section) {
    const std::size_t count = zelto_cbf_section_field_count(image, section);
#if PY_VERSION_HEX >= 0x03070000
    PyObject* fields = PyDict_New();
#else
    PyObject* fields = PyList_New(static_cast<Py_ssize_t>(count));
#endif
    if (fields == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = nullptr;
        const char* value = zelto_cbf_section_field_at(image, section, i, &name);
        PyObject* key = latin1(name);
        PyObject* text = key != nullptr ? latin1(value) : nullptr;
        if (text == nullptr) {
            Py_XDECREF(key);
            Py_DECREF(fields);
            return nullptr;
        }
#if PY_VERSION_HEX >= 0x03070000
        const int failed = PyDict_SetItem(fields, key, text);
        Py_DECREF(key);
        Py_DECREF(text);
        if (failed != 0) {
            Py_DECREF(fields);
            return nullptr;
        }
#else
        PyObject* pair = PyTuple_Pack(2, key, text);
        Py_DECREF(key);
        Py_DECREF(text);
        if (pair == nullptr) {
            Py_DECREF(fields);
            return nullptr;
        }
        PyList_SET_ITEM(fields, static_cast<Py_ssize_t>(i), pair);
#endif
    }
    return fields;
}

// (mime, element type, width, height, count, stream offset, stream size).
PyObject* section_tuple(const zelto_cbf_image* image, std::size_t section) {
    PyObject* mime = mime_of(image, section);
    if (mime == nullptr) return nullptr;
    const std::size_t columns = zelto_cbf_section_columns(image, section);
    const std::size_t rows = zelto_cbf_section_rows(image, section);
    const std::size_t stream_size = zelto_cbf_section_stream_size(image, section);
    return Py_BuildValue("(NsnnnNN)", mime, zelto_cbf_section_element_type(image, section),
                         static_cast<Py_ssize_t>(columns), static_cast<Py_ssize_t>(rows),
                         static_cast<Py_ssize_t>(columns * rows),
                         ZELTO_INT_FROM_SIZE(zelto_cbf_section_stream_offset(image, section)),
                         ZELTO_INT_FROM_SIZE(stream_size));
}

PyObject* sections_of(const zelto_cbf_image* image) {
    const std::size_t count = zelto_cbf_section_count(image);
    PyObject* sections = PyList_New(static_cast<Py_ssize_t>(count));
    if (sections == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* section = section_tuple(image, i);
        if (section == nullptr) {
            Py_DECREF(sections);
            return nullptr;
        }
        PyList_SET_ITEM(sections, static_cast<Py_ssize_t>(i), section);
    }
    return sections;
}

PyObject* text_of(const zelto_cbf_image* image) {
    std::size_t length = 0;
    const char* text = zelto_cbf_text(image, &length);
    return PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(length));
}

// ---- Sections: an image kept for decode_into

struct sections_object {
    PyObject_HEAD
    zelto_cbf_image* image;
    // The caller's memory the streams lie in, for a file read from memory,
    // held until the image goes.
    argument_buffer* source;
};

void sections_dealloc(PyObject* self) {
    sections_object* s = reinterpret_cast<sections_object*>(self);
    zelto_cbf_free(s->image);
    delete s->source;
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject sections_type = {PyVarObject_HEAD_INIT(nullptr, 0) "zelto_cbf._native.Sections"};

// The streams, copied into bytes objects.
PyObject* streams_of(const zelto_cbf_image* image) {
    const std::size_t count = zelto_cbf_section_count(image);
    PyObject* streams = PyList_New(static_cast<Py_ssize_t>(count));
    if (streams == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 0;
        const void* stream = zelto_cbf_section_stream(image, i, &size);
        PyObject* bytes =
            PyBytes_FromStringAndSize(static_cast<const char*>(stream), static_cast<Py_ssize_t>(size));
        if (bytes == nullptr) {
            Py_DECREF(streams);
            return nullptr;
        }
        PyList_SET_ITEM(streams, static_cast<Py_ssize_t>(i), bytes);
    }
    return streams;
}

// zelto_cbf_decode_into with its message in `message` (of message_room
// bytes), or, when that cuts it, in `whole`: a decode changes nothing in
// the image, so a second one says the same at full length.
int decode_section(const zelto_cbf_image* image, std::size_t section, int verify, void* values,
                   std::size_t size, char* message, std::string& whole) noexcept {
    const int code =
        zelto_cbf_decode_into(image, section, verify, values, size, message, message_room);
    if (code == ZELTO_CBF_OK || std::strlen(message) < message_room - 1) return code;
    try {
        // A MIME header holds at most 64 kB, which its quoting can make four times as long.
        whole.assign(std::size_t{1} << 20, '\0');
        zelto_cbf_decode_into(image, section, verify, values, size, &whole[0], whole.size());
        whole.resize(std::strlen(whole.c_str()));
    } catch (...) {
        whole.clear();
    }
    return code;
}

// The code and whole message of a job zelto_cbf_decode_many refused with
// `status`, which says no message: a decode of that one alone says it (and
// its code, which is the same; `status` stands should it not fail again).
int failure_of_job(const zelto_cbf_image* image, std::size_t section, int verify, void* values,
                   std::size_t size, int status, char* message, std::string& whole) noexcept {
    const int code = decode_section(image, section, verify, values, size, message, whole);
    return code == ZELTO_CBF_OK ? status : code;
}

// Whether `size` bytes at `values` overlap the stream of the section: a
// decode over its own stream would overwrite records before they are
// read, safe for memory, but the values would come out wrong.
bool overlaps_stream(const zelto_cbf_image* image, std::size_t section, const void* values,
                     std::size_t size) noexcept {
    std::size_t stream_size = 0;
    const auto* stream =
        static_cast<const unsigned char*>(zelto_cbf_section_stream(image, section, &stream_size));
    const auto* begin = static_cast<const unsigned char*>(values);
    return stream != nullptr && size != 0 && stream_size != 0 &&
           std::less<const unsigned char*>()(begin, stream + stream_size) &&
           std::less<const unsigned char*>()(stream, begin + size);
}

// Where each section's values went: a block and the offset in it.
struct decoded_values {
    std::vector<std::pair<values_block*, std::size_t>> at;
};

// The blocks a read decoded into, each held until its Values hold it.
struct held_blocks {
    std::vector<values_block*> blocks;
    held_blocks() = default;
    held_blocks(const held_blocks&) = delete;
    held_blocks& operator=(const held_blocks&) = delete;
    ~held_blocks() {
        for (values_block* block : blocks) release_block(block);
    }
};

// Every section's values at its own multiple of 64 bytes.
constexpr std::size_t rounded(std::size_t size) noexcept { return (size + 63) / 64 * 64; }

std::size_t values_bytes(const zelto_cbf_image* image) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < zelto_cbf_section_count(image); ++i)
        total += rounded(zelto_cbf_section_values_size(image, i));
    return total;
}

// The frames of the decoded values, Values objects over their blocks (or
// copies in bytes, with `as_bytes`).
PyObject* frames_of(const zelto_cbf_image* image, const decoded_values& decoded, bool as_bytes) {
    const std::size_t count = decoded.at.size();
    PyObject* frames = PyList_New(static_cast<Py_ssize_t>(count));
    if (frames == nullptr) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [block, offset] = decoded.at[i];
        PyObject* frame = nullptr;
        if (as_bytes) {
            frame = PyBytes_FromStringAndSize(
                reinterpret_cast<const char*>(block_memory(block) + offset),
                static_cast<Py_ssize_t>(zelto_cbf_section_values_size(image, i)));
        } else {
            frame = new_values(block, offset, zelto_cbf_section_rows(image, i),
                               zelto_cbf_section_columns(image, i),
                               zelto_cbf_section_element_size(image, i), format_of(image, i));
        }
        if (frame == nullptr) {
            Py_DECREF(frames);
            return nullptr;
        }
        PyList_SET_ITEM(frames, static_cast<Py_ssize_t>(i), frame);
    }
    return frames;
}

bool int_of(PyObject* object, int& value) {
    const long number = PyLong_AsLong(object);
    if (number == -1 && PyErr_Occurred()) return false;
    if (number < INT_MIN || number > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "does not fit a C int");
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

}  // namespace

bool add_sections_type(PyObject* module) {
    sections_type.tp_basicsize = sizeof(sections_object);
    sections_type.tp_dealloc = sections_dealloc;
    sections_type.tp_flags = Py_TPFLAGS_DEFAULT;
    sections_type.tp_doc = "A file read with its sections checked, for decode_into.";
    return add_type(module, "Sections", &sections_type);
}

namespace {

// One file's read, done without the interpreter lock: its image and values,
// or its failure.
struct file_read {
    image_pointer image;
    decoded_values decoded;
    int code = ZELTO_CBF_OK;
    int error_number = 0;
    whole_message whole;
    char message[message_room];
    std::string whole_decode_message;

    const char* said() const {
        return whole_decode_message.empty() ? whole.or_cut(message) : whole_decode_message.c_str();
    }
};

void options_for(zelto_cbf_read_options& options, int verify, int mode, file_read& read) {
    zelto_cbf_read_options_init(&options);
    options.verify = verify;
    options.decode = mode == decode_values ? ZELTO_CBF_SECTIONS_ONLY : mode;
    // The package parses the text part itself, when first asked.
    options.header_lines = 0;
    options.error_number = &read.error_number;
    options.whole_message = &read.whole.text;
}

// Opens, reads, expands, checks and parses; runs without the lock.
void read_sections(const zelto_cbf_source& source, int verify, int mode, file_read& read) noexcept {
    zelto_cbf_read_options options;
    options_for(options, verify, mode, read);
    zelto_cbf_image* image = nullptr;
    read.code = zelto_cbf_read(&source, &options, &image, read.message, sizeof read.message);
    read.image.reset(image);
}

// A block for values of this many bytes: those of several small files
// (of less than a quarter of it) share one, and a larger one has its own.
constexpr std::size_t shared_block_bytes = std::size_t{4} << 20;
constexpr std::size_t small_file_bytes = shared_block_bytes / 4;

// The sections of files read for decode_values, each given its room in a
// block: those of several small files share one, a larger file has its own.
struct decode_plan {
    std::vector<const zelto_cbf_image*> images;
    std::vector<std::size_t> sections;
    std::vector<void*> values;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> first;  // file i's sections: first[i] to first[i + 1]

    void add(const zelto_cbf_image* image, values_block* block, std::size_t& offset,
             decoded_values& decoded) {
        for (std::size_t i = 0; i < zelto_cbf_section_count(image); ++i) {
            const std::size_t size = zelto_cbf_section_values_size(image, i);
            images.push_back(image);
            sections.push_back(i);
            values.push_back(block_memory(block) + offset);
            sizes.push_back(size);
            decoded.at.emplace_back(block, offset);
            offset += rounded(size);
        }
    }
};

// Room for the values of reads[0, count) in blocks held in `blocks`, up to
// the first file for which there is none (its code set): returns how many
// files have room.
std::size_t make_room(file_read* reads, std::size_t count, bool kept, held_blocks& blocks,
                      decode_plan& plan) {
    std::size_t start = 0;
    while (start < count) {
        // The files that share the next block.
        std::size_t end = start, bytes = 0;
        const bool small = values_bytes(reads[start].image.get()) < small_file_bytes;
        while (end < count) {
            const std::size_t need = values_bytes(reads[end].image.get());
            if (end > start && (!small || need >= small_file_bytes ||
                                bytes + need > shared_block_bytes))
                break;
            bytes += need;
            ++end;
        }
        // The memory of kept small frames is mapped afresh a block at a time,
        // that of large ones the allocator's, which it may hand round again.
        values_block* block = new_block(bytes, kept && small);
        try {
            if (block != nullptr) blocks.blocks.push_back(block);
        } catch (...) {
            release_block(block);
            block = nullptr;
        }
        if (block == nullptr) {
            reads[start].code = ZELTO_CBF_OUT_OF_MEMORY;
            return start;
        }
        std::size_t offset = 0;
        for (std::size_t i = start; i < end; ++i) {
            plan.first.push_back(plan.images.size());
            plan.add(reads[i].image.get(), block, offset, reads[i].decoded);
        }
        start = end;
    }
    return count;
}

// Then decodes the files read so far, for decode_values, into blocks held
// in `blocks`, every stream of them checked and decoded in one call
// (zelto_cbf_decode_many); runs without the lock. Stops at the first that
// fails, and returns how many were read and decoded, that one included.
std::size_t decode_files(file_read* reads, std::size_t count, int verify, bool kept,
                         held_blocks& blocks) noexcept {
    std::size_t room = 0;
    std::vector<int> statuses;
    decode_plan plan;
    try {
        room = make_room(reads, count, kept, blocks, plan);
        plan.first.push_back(plan.images.size());
        statuses.assign(plan.images.size(), ZELTO_CBF_OK);
    } catch (...) {
        reads[0].code = ZELTO_CBF_OUT_OF_MEMORY;
        return 1;
    }
    zelto_cbf_decode_many(plan.images.data(), plan.sections.data(), plan.values.data(),
                          plan.sizes.data(), plan.images.size(), verify, statuses.data(), nullptr,
                          0);
    for (std::size_t i = 0; i < room; ++i) {
        for (std::size_t j = plan.first[i]; j < plan.first[i + 1]; ++j) {
            if (statuses[j] == ZELTO_CBF_OK) continue;
            file_read& read = reads[i];
            read.code = failure_of_job(plan.images[j], plan.sections[j], verify, plan.values[j],
                                       plan.sizes[j], statuses[j], read.message,
                                       read.whole_decode_message);
            return i + 1;
        }
    }
    return room == count ? count : room + 1;
}

// (text, sections, frames) of a read that succeeded; `source` is the
// caller's memory the streams lie in, kept for a Sections object.
PyObject* result_of(file_read& read, int mode, bool as_bytes,
                    std::unique_ptr<argument_buffer> source = nullptr) {
    PyObject* text = text_of(read.image.get());
    PyObject* sections = text != nullptr ? sections_of(read.image.get()) : nullptr;
    PyObject* frames = nullptr;
    if (sections != nullptr) {
        if (mode == decode_values) {
            frames = frames_of(read.image.get(), read.decoded, as_bytes);
        } else if (mode == streams_only) {
            frames = streams_of(read.image.get());
        } else {
            sections_object* kept = PyObject_New(sections_object, &sections_type);
            if (kept != nullptr) {
                kept->image = read.image.release();
                kept->source = source.release();
            }
            frames = reinterpret_cast<PyObject*>(kept);
        }
    }
    if (frames == nullptr) {
        Py_XDECREF(text);
        Py_XDECREF(sections);
        return nullptr;
    }
    return Py_BuildValue("(NNN)", text, sections, frames);
}

// The bytes of a path argument, or null with an exception set.
const char* path_of(PyObject* path) {
    if (!PyBytes_Check(path)) {
        PyErr_SetString(PyExc_TypeError, "a path must be given as bytes");
        return nullptr;
    }
    const char* bytes = PyBytes_AS_STRING(path);
    if (std::strlen(bytes) != static_cast<std::size_t>(PyBytes_GET_SIZE(path))) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return nullptr;
    }
    return bytes;
}

}  // namespace

// read(kind, source, verify, mode, as_bytes, filename): (text, sections,
// frames), frames being Values (bytes with as_bytes) for decode_values,
// the streams as bytes for streams_only, a Sections object for
// sections_only. `source` is a file system path as bytes, a descriptor or
// a buffer; `filename` names the file in an OSError.
PyObject* read(PyObject*, PyObject* args) {
    int kind = 0, verify = 1, mode = decode_values, as_bytes = 0;
    PyObject* source_arg = nullptr;
    PyObject* filename = nullptr;
    if (!PyArg_ParseTuple(args, "iOiiiO:read", &kind, &source_arg, &verify, &mode, &as_bytes,
                          &filename)) {
        return nullptr;
    }
    zelto_cbf_source source{ZELTO_CBF_FROM_PATH, nullptr, -1, nullptr, 0};
    std::unique_ptr<argument_buffer> memory;
    bool unlock = true;
    const char* prefix = nullptr;
    if (kind == from_path) {
        source.path = prefix = path_of(source_arg);
        if (source.path == nullptr) return nullptr;
    } else if (kind == from_descriptor) {
        source.kind = ZELTO_CBF_FROM_DESCRIPTOR;
        if (!int_of(source_arg, source.descriptor)) return nullptr;
    } else {
        source.kind = ZELTO_CBF_FROM_MEMORY;
        memory = std::make_unique<argument_buffer>();
        if (!get_buffer("read", "data", source_arg, false, items::bytes_of_any_format, *memory))
            return nullptr;
        source.data = memory->view.buf;
        source.size = static_cast<std::size_t>(memory->view.len);
        unlock = memory->pinned;
    }
    file_read one;
    held_blocks blocks;
    {
        // Open, read, expand, check, parse and decode, in one release.
        const unlocked_if unlocked(unlock);
        read_sections(source, verify, mode, one);
        if (one.code == ZELTO_CBF_OK && mode == decode_values)
            decode_files(&one, 1, verify, false, blocks);
    }
    if (one.code != ZELTO_CBF_OK) {
        return raise_failure(one.code, one.said(), one.error_number, prefix,
                             filename == Py_None ? nullptr : filename);
    }
    return result_of(one, mode, as_bytes != 0, std::move(memory));
}

namespace {

// A batch's paths, held while the lock is let go (the list may change),
// with their bytes, and the names an OSError gives for them.
struct path_batch {
    PyObject* paths = nullptr;
    PyObject* filenames = nullptr;
    std::vector<const char*> names;

    path_batch() = default;
    path_batch(const path_batch&) = delete;
    path_batch& operator=(const path_batch&) = delete;
    ~path_batch() { Py_XDECREF(paths); }

    bool take(const char* function, PyObject* paths_arg, PyObject* filenames_arg) {
        paths = PySequence_Tuple(paths_arg);
        if (paths == nullptr) return false;
        filenames = filenames_arg;
        if (PyList_GET_SIZE(filenames) != PyTuple_GET_SIZE(paths)) {
            PyErr_Format(PyExc_ValueError, "%s: as many filenames as paths", function);
            return false;
        }
        names.resize(static_cast<std::size_t>(PyTuple_GET_SIZE(paths)));
        for (std::size_t i = 0; i < names.size(); ++i) {
            names[i] = path_of(PyTuple_GET_ITEM(paths, static_cast<Py_ssize_t>(i)));
            if (names[i] == nullptr) return false;
        }
        return true;
    }

    // The exception a failed read of file i raises, as an object.
    PyObject* failure_of(const file_read& read, std::size_t i) const {
        PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
        raise_failure(read.code, read.said(), read.error_number, names[i],
                      PyList_GET_ITEM(filenames, static_cast<Py_ssize_t>(i)));
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        return value;
    }
};

// Reads the sections of the batch's files, without the lock, up to the
// first that fails if `stop_at_failure`; returns how many were tried.
std::size_t read_all(const path_batch& batch, int verify, bool stop_at_failure,
                     file_read* reads) noexcept {
    for (std::size_t i = 0; i < batch.names.size(); ++i) {
        zelto_cbf_source source{ZELTO_CBF_FROM_PATH, batch.names[i], -1, nullptr, 0};
        read_sections(source, verify, decode_values, reads[i]);
        if (reads[i].code != ZELTO_CBF_OK && stop_at_failure) return i + 1;
    }
    return batch.names.size();
}

// A worker thread's memory for values that are checked and dropped: the
// same pages each time, faulted in once.
struct scratch_memory {
    unsigned char* memory = nullptr;
    std::size_t size = 0;
    ~scratch_memory() { std::free(memory); }

    // At least `need` bytes, or null.
    unsigned char* at_least(std::size_t need) noexcept {
        if (need <= size && memory != nullptr) return memory;
        std::free(memory);
        size = 0;
        memory = static_cast<unsigned char*>(std::malloc(need == 0 ? 1 : need));
        if (memory != nullptr) {
            size = need;
            zelto::cbf::advise_huge_pages(memory, size);
        }
        return memory;
    }
};

thread_local scratch_memory scratch;

// Decodes every section of the files read well, each into the thread's
// scratch memory, their streams checked together when `verify`; each
// file's outcome its own.
void check_files(file_read* reads, std::size_t count, int verify) noexcept {
    std::vector<const zelto_cbf_image*> images;
    std::vector<std::size_t> sections, sizes, owners;
    std::size_t largest = 0;
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const zelto_cbf_image* image = reads[i].image.get();
            if (reads[i].code != ZELTO_CBF_OK) continue;
            for (std::size_t j = 0; j < zelto_cbf_section_count(image); ++j) {
                images.push_back(image);
                sections.push_back(j);
                sizes.push_back(zelto_cbf_section_values_size(image, j));
                owners.push_back(i);
                if (sizes.back() > largest) largest = sizes.back();
            }
        }
        unsigned char* memory = scratch.at_least(largest);
        if (memory == nullptr) throw std::bad_alloc();
        const std::vector<void*> values(images.size(), memory);
        std::vector<int> statuses(images.size(), ZELTO_CBF_OK);
        zelto_cbf_decode_many(images.data(), sections.data(), values.data(), sizes.data(),
                              images.size(), verify, statuses.data(), nullptr, 0);
        for (std::size_t k = 0; k < images.size(); ++k) {
            file_read& read = reads[owners[k]];
            if (statuses[k] == ZELTO_CBF_OK || read.code != ZELTO_CBF_OK) continue;
            read.code = failure_of_job(images[k], sections[k], verify, memory, sizes[k],
                                       statuses[k], read.message, read.whole_decode_message);
        }
    } catch (...) {
        for (std::size_t i = 0; i < count; ++i) {
            if (reads[i].code != ZELTO_CBF_OK) continue;
            reads[i].code = ZELTO_CBF_OUT_OF_MEMORY;
            std::strcpy(reads[i].message, "out of memory");
        }
    }
}

}  // namespace

// read_batch(paths, filenames, verify, as_bytes): read() of each path (as
// bytes) in turn, in one release of the lock, up to the first that fails:
// a list of (text, sections, frames), ending with the exception of the one
// that failed, if one did (a CBFError's message without the path).
// The files are all read and checked before any is decoded, so that a
// step over every stream at once (hashing) can come in between.
PyObject* read_batch(PyObject*, PyObject* args) {
    PyObject* paths_arg = nullptr;
    PyObject* filenames = nullptr;
    int verify = 1, as_bytes = 0;
    if (!PyArg_ParseTuple(args, "O!O!ii:read_batch", &PyList_Type, &paths_arg, &PyList_Type,
                          &filenames, &verify, &as_bytes)) {
        return nullptr;
    }
    path_batch batch;
    if (!batch.take("read_batch", paths_arg, filenames)) return nullptr;
    const std::size_t count = batch.names.size();
    if (count == 0) return PyList_New(0);
    std::unique_ptr<file_read[]> reads(new file_read[count]);
    std::size_t done = count;
    held_blocks blocks;
    {
        const unlocked_if unlocked(true);
        done = read_all(batch, verify, true, reads.get());
        const std::size_t read = reads[done - 1].code == ZELTO_CBF_OK ? done : done - 1;
        // A batch's frames are kept, every one in fresh memory.
        const std::size_t decoded = decode_files(reads.get(), read, verify, true, blocks);
        if (decoded < read) done = decoded;
    }
    PyObject* results = PyList_New(0);
    for (std::size_t i = 0; results != nullptr && i < done; ++i) {
        file_read& read = reads[i];
        PyObject* result = read.code == ZELTO_CBF_OK ? result_of(read, decode_values, as_bytes != 0)
                                                     : batch.failure_of(read, i);
        if (result == nullptr || PyList_Append(results, result) != 0) Py_CLEAR(results);
        Py_XDECREF(result);
    }
    return results;
}

// check_batch(paths, filenames, verify, streams): each file read, every
// section decoded whole (so that its stream holds exactly its values) into
// memory each worker thread reuses, and with `verify` its Content-MD5
// checked, the streams of all the files checked together, in one release
// of the lock. For each file, the exception its read raises, or its
// sections; with `streams`, (text, sections, streams as bytes).
PyObject* check_batch(PyObject*, PyObject* args) {
    PyObject* paths_arg = nullptr;
    PyObject* filenames = nullptr;
    int verify = 1, streams = 0;
    if (!PyArg_ParseTuple(args, "O!O!ii:check_batch", &PyList_Type, &paths_arg, &PyList_Type,
                          &filenames, &verify, &streams)) {
        return nullptr;
    }
    path_batch batch;
    if (!batch.take("check_batch", paths_arg, filenames)) return nullptr;
    const std::size_t count = batch.names.size();
    std::unique_ptr<file_read[]> reads(new file_read[count]);
    {
        const unlocked_if unlocked(true);
        read_all(batch, verify, false, reads.get());
        check_files(reads.get(), count, verify);
    }
    PyObject* results = PyList_New(static_cast<Py_ssize_t>(count));
    for (std::size_t i = 0; results != nullptr && i < count; ++i) {
        file_read& read = reads[i];
        PyObject* result = read.code != ZELTO_CBF_OK ? batch.failure_of(read, i)
                           : streams != 0            ? result_of(read, streams_only, false)
                                                     : sections_of(read.image.get());
        if (result == nullptr) {
            Py_CLEAR(results);
            break;
        }
        PyList_SET_ITEM(results, static_cast<Py_ssize_t>(i), result);
    }
    return results;
}

// decode_into(sections, index, verify, out): decodes section `index` of a
// Sections object into the writable buffer `out`, which the package has
// checked to be of the section's shape and type.
PyObject* decode_into(PyObject*, PyObject* args) {
    PyObject* kept_arg = nullptr;
    PyObject* out_arg = nullptr;
    Py_ssize_t index = 0;
    int verify = 1;
    if (!PyArg_ParseTuple(args, "O!niO:decode_into", &sections_type, &kept_arg, &index, &verify,
                          &out_arg)) {
        return nullptr;
    }
    const sections_object* kept = reinterpret_cast<sections_object*>(kept_arg);
    if (index < 0 || static_cast<std::size_t>(index) >= zelto_cbf_section_count(kept->image)) {
        PyErr_SetString(PyExc_IndexError, "decode_into: no such section");
        return nullptr;
    }
    const std::size_t section = static_cast<std::size_t>(index);
    argument_buffer out;
    if (!get_buffer("decode_into", "out", out_arg, true, items::bytes_of_any_format, out))
        return nullptr;
    const std::size_t length = static_cast<std::size_t>(out.view.len);
    if (overlaps_stream(kept->image, section, out.view.buf, length)) {
        PyErr_SetString(PyExc_ValueError, "decode_into: out overlaps the stream");
        return nullptr;
    }
    char message[message_room];
    std::string whole;
    int code = ZELTO_CBF_OK;
    {
        const unlocked_if unlocked(out.pinned && (kept->source == nullptr || kept->source->pinned));
        code = decode_section(kept->image, section, verify, out.view.buf, length, message, whole);
    }
    if (code != ZELTO_CBF_OK)
        return raise_failure(code, whole.empty() ? message : whole.c_str(), 0, nullptr, nullptr);
    Py_RETURN_NONE;
}

// decode_many(jobs, verify): decode_into for each (sections, index, out)
// of the list `jobs`, each checked by the package as decode_into's, in one
// release of the lock with every stream checked together
// (zelto_cbf_decode_many); raises the first failure, in order, and then
// says nothing of the jobs after it.
PyObject* decode_many(PyObject*, PyObject* args) {
    PyObject* jobs_arg = nullptr;
    int verify = 1;
    if (!PyArg_ParseTuple(args, "O!i:decode_many", &PyList_Type, &jobs_arg, &verify))
        return nullptr;
    PyObject* jobs = PySequence_Tuple(jobs_arg);
    if (jobs == nullptr) return nullptr;
    const std::size_t count = static_cast<std::size_t>(PyTuple_GET_SIZE(jobs));
    std::unique_ptr<argument_buffer[]> outs(new argument_buffer[count]);
    std::vector<const zelto_cbf_image*> images(count);
    std::vector<std::size_t> sections(count), sizes(count);
    std::vector<void*> values(count);
    bool unlock = true;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* kept_arg = nullptr;
        PyObject* out_arg = nullptr;
        Py_ssize_t index = 0;
        if (!PyArg_ParseTuple(PyTuple_GET_ITEM(jobs, static_cast<Py_ssize_t>(i)),
                              "O!nO:decode_many", &sections_type, &kept_arg, &index, &out_arg) ||
            !get_buffer("decode_many", "out", out_arg, true, items::bytes_of_any_format, outs[i])) {
            Py_DECREF(jobs);
            return nullptr;
        }
        const sections_object* kept = reinterpret_cast<sections_object*>(kept_arg);
        if (index < 0 || static_cast<std::size_t>(index) >= zelto_cbf_section_count(kept->image)) {
            Py_DECREF(jobs);
            PyErr_SetString(PyExc_IndexError, "decode_many: no such section");
            return nullptr;
        }
        images[i] = kept->image;
        sections[i] = static_cast<std::size_t>(index);
        values[i] = outs[i].view.buf;
        sizes[i] = static_cast<std::size_t>(outs[i].view.len);
        unlock = unlock && outs[i].pinned && (kept->source == nullptr || kept->source->pinned);
    }
    // Any job's values over any job's stream.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            if (overlaps_stream(images[j], sections[j], values[i], sizes[i])) {
                Py_DECREF(jobs);
                PyErr_SetString(PyExc_ValueError, "decode_many: out overlaps a stream");
                return nullptr;
            }
        }
    }
    std::vector<int> statuses(count, ZELTO_CBF_OK);
    char message[message_room];
    std::string whole;
    int code = ZELTO_CBF_OK;
    {
        const unlocked_if unlocked(unlock);
        zelto_cbf_decode_many(images.data(), sections.data(), values.data(), sizes.data(), count,
                              verify, statuses.data(), nullptr, 0);
        for (std::size_t i = 0; i < count && code == ZELTO_CBF_OK; ++i) {
            if (statuses[i] != ZELTO_CBF_OK)
                code = failure_of_job(images[i], sections[i], verify, values[i], sizes[i],
                                      statuses[i], message, whole);
        }
    }
    Py_DECREF(jobs);
    if (code != ZELTO_CBF_OK)
        return raise_failure(code, whole.empty() ? message : whole.c_str(), 0, nullptr, nullptr);
    Py_RETURN_NONE;
}

// first_section(head, file_size): None while the bytes `head`, the start
// of a file of `file_size` bytes, hold no whole section header; else
// (where the text before it ends, the section).
PyObject* first_section(PyObject*, PyObject* args) {
    PyObject* head_arg = nullptr;
    unsigned long long file_size = 0;
    if (!PyArg_ParseTuple(args, "OK:first_section", &head_arg, &file_size)) return nullptr;
    argument_buffer head;
    if (!get_buffer("first_section", "head", head_arg, false, items::bytes_of_any_format, head))
        return nullptr;
    char message[message_room];
    zelto_cbf_image* found = nullptr;
    const int code = zelto_cbf_read_first_section(head.view.buf,
                                                  static_cast<std::size_t>(head.view.len),
                                                  file_size, &found, message, sizeof message);
    image_pointer image(found);
    if (code != ZELTO_CBF_OK) return raise_failure(code, message, 0, nullptr, nullptr);
    if (!image) Py_RETURN_NONE;
    std::size_t text_end = 0;
    zelto_cbf_text(image.get(), &text_end);
    PyObject* section = section_tuple(image.get(), 0);
    if (section == nullptr) return nullptr;
    return Py_BuildValue("(NN)", ZELTO_INT_FROM_SIZE(text_end), section);
}

// allowed_size(head): the bytes a file that starts with `head` may hold.
PyObject* allowed_size(PyObject*, PyObject* args) {
    PyObject* head_arg = nullptr;
    if (!PyArg_ParseTuple(args, "O:allowed_size", &head_arg)) return nullptr;
    argument_buffer head;
    if (!get_buffer("allowed_size", "head", head_arg, false, items::bytes_of_any_format, head))
        return nullptr;
    char message[message_room];
    std::uint64_t allowed = 0;
    const int code = zelto_cbf_allowed_size(head.view.buf, static_cast<std::size_t>(head.view.len),
                                            &allowed, message, sizeof message);
    if (code != ZELTO_CBF_OK) return raise_failure(code, message, 0, nullptr, nullptr);
    return PyLong_FromUnsignedLongLong(allowed);
}

PyObject* has_compression(PyObject*, PyObject* args) {
    int compression = 0;
    if (!PyArg_ParseTuple(args, "i:has_compression", &compression)) return nullptr;
    return PyBool_FromLong(zelto_cbf_has_compression(compression));
}

}  // namespace zelto::cbf_python
