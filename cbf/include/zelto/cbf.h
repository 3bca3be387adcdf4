/* zelto/cbf.h: CBF detector files read and written from C (C99) or C++.
 *
 * A file is read from a path, an open descriptor or memory; gzip, bzip2 and
 * xz files are recognised by their first bytes and expand no further than
 * their headers allow. Every binary section's header is checked against
 * itself and against the bytes there are before anything is allocated, its
 * Content-MD5 is checked when asked, and its values are decoded into memory
 * the library allocates or memory the caller gives.
 *
 * Errors. Every call that can fail writes a one-line message into the
 * caller's `message` (of `message_size` bytes, cut to fit, always ended
 * by a NUL when message_size > 0; NULL or 0 writes nothing) and reports a
 * code, zelto_cbf_code. A fault in a file names the field and both values
 * that disagree and, for a file read by path (or given a name in the read
 * options), starts with the file's name: "frame.cbf: X-Binary-Size is ...".
 * Nothing a file holds makes a call read outside the file or crash.
 *
 * Threads. Every function may be called from any number of threads at
 * once on different images. One image may be read by many threads at once
 * (the accessors, zelto_cbf_decode_into and zelto_cbf_decode_many change
 * nothing in it); only zelto_cbf_free must not run beside other calls on
 * the same image. The
 * library keeps no global state but the codec's kernel choice, made once.
 *
 * Sizes are size_t throughout; a frame holds at most 2^31-1 values.
 */
#ifndef ZELTO_CBF_H
#define ZELTO_CBF_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZELTO_CBF_BUILDING_SHARED) && defined(__GNUC__)
#define ZELTO_CBF_API __attribute__((visibility("default")))
#else
#define ZELTO_CBF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; zelto_cbf_version() gives the library's. */
#define ZELTO_CBF_VERSION_MAJOR 1
#define ZELTO_CBF_VERSION_MINOR 1
#define ZELTO_CBF_VERSION_PATCH 0
#define ZELTO_CBF_VERSION "1.1.0"
ZELTO_CBF_API const char* zelto_cbf_version(void);

/* What went wrong. */
typedef enum zelto_cbf_code {
    ZELTO_CBF_OK = 0,
    ZELTO_CBF_INVALID_FILE = 1,     /* a fault in the file: damaged, hostile, cut short */
    ZELTO_CBF_SYSTEM_ERROR = 2,     /* open, read, write, rename... failed: errno's text */
    ZELTO_CBF_UNSUPPORTED = 3,      /* a compression this build was made without */
    ZELTO_CBF_INVALID_ARGUMENT = 4, /* an argument no call takes: unknown type, range... */
    ZELTO_CBF_OUT_OF_MEMORY = 5,
    ZELTO_CBF_BUFFER_TOO_SMALL = 6, /* the caller's memory is shorter than needed */
    ZELTO_CBF_TRUNCATED_STREAM = 7  /* a bare stream ended before its count of values */
} zelto_cbf_code;

/* A file read: its text part, and its binary sections' descriptions and values. */
typedef struct zelto_cbf_image zelto_cbf_image;

/* ---- Reading ---------------------------------------------------------- */

/* Reads the file at `path`; `verify` checks each section's Content-MD5 where
 * the file states one. Returns NULL on failure, the message in `message`. */
ZELTO_CBF_API zelto_cbf_image* zelto_cbf_read_file(const char* path, int verify, char* message,
                                                   size_t message_size);
/* The same for a file held in memory, compressed or not. For a file that
 * is not compressed the image's streams (zelto_cbf_section_stream, and
 * zelto_cbf_decode_into) read `data` where it lies: keep it while they are
 * used. */
ZELTO_CBF_API zelto_cbf_image* zelto_cbf_read_memory(const void* data, size_t size, int verify,
                                                     char* message, size_t message_size);
/* The same for an open descriptor, read from where it stands and no further
 * than the headers allow (a pipe or a device may never end); not closed. */
ZELTO_CBF_API zelto_cbf_image* zelto_cbf_read_descriptor(int descriptor, int verify,
                                                         char* message, size_t message_size);
/* Reads the file at `path` and decodes every section's values, one after
 * another, each from the next multiple of 4 bytes, into `values` (of
 * `values_size` bytes), allocating nothing for them: zelto_cbf_values then
 * points into `values`. Too little room is ZELTO_CBF_BUFFER_TOO_SMALL,
 * saying how many bytes it takes; a one-section file takes exactly
 * columns x rows x the element size. */
ZELTO_CBF_API zelto_cbf_image* zelto_cbf_read_file_into(const char* path, int verify,
                                                        void* values, size_t values_size,
                                                        char* message, size_t message_size);

/* Reads `count` files at once, each as zelto_cbf_read_file would:
 * images[i] is the image of paths[i] (free each with zelto_cbf_free), NULL
 * where that file failed; statuses[i] (if `statuses`) its code; and, if
 * `messages`, the message at messages + i * message_size, naming the file.
 * With `verify` the Content-MD5 of every stream of all the files is checked
 * in one pass that hashes many streams side by side (on a second thread,
 * where the library has threads, while this one decodes), as
 * zelto_cbf_decode_many does. All the files' bytes and values are held at
 * once: the caller bounds the memory by the count it passes. Returns how
 * many were read. */
ZELTO_CBF_API size_t zelto_cbf_read_files(const char* const* paths, size_t count, int verify,
                                          zelto_cbf_image** images, int* statuses,
                                          char* messages, size_t message_size);

/* Decodes section sections[i] of images[i] into values[i], of
 * values_sizes[i] bytes, for every i below `count`, as zelto_cbf_decode_into
 * would each; with `verify` the Content-MD5s of all these streams are
 * checked in one pass that hashes them side by side (on a second thread,
 * where the library has threads, while this one decodes), and a stream
 * whose checksum differs is reported as such. values[i] NULL checks that
 * stream and decodes nothing. Several i may share the same values memory:
 * they are decoded one after another, and the last one's stay.
 * statuses[i] (if `statuses`) is i's code, and the message (naming no
 * file) goes to messages + i * message_size (if `messages`). Returns how
 * many succeeded. */
ZELTO_CBF_API size_t zelto_cbf_decode_many(const zelto_cbf_image* const* images,
                                           const size_t* sections, void* const* values,
                                           const size_t* values_sizes, size_t count, int verify,
                                           int* statuses, char* messages, size_t message_size);

/* Where a general read takes its file from. */
typedef enum zelto_cbf_source_kind {
    ZELTO_CBF_FROM_PATH = 0,
    ZELTO_CBF_FROM_DESCRIPTOR = 1,
    ZELTO_CBF_FROM_MEMORY = 2
} zelto_cbf_source_kind;

typedef struct zelto_cbf_source {
    int kind;              /* zelto_cbf_source_kind */
    const char* path;      /* FROM_PATH */
    int descriptor;        /* FROM_DESCRIPTOR */
    const void* data;      /* FROM_MEMORY */
    size_t size;           /* FROM_MEMORY */
} zelto_cbf_source;

/* What a general read does with the values. */
typedef enum zelto_cbf_decode {
    ZELTO_CBF_DECODE = 0,        /* into memory the library allocates */
    ZELTO_CBF_DECODE_INTO = 1,   /* into the options' values, section after section */
    ZELTO_CBF_SECTIONS_ONLY = 2, /* check the sections, decode none: zelto_cbf_decode_into */
    ZELTO_CBF_STREAMS_ONLY = 3   /* the same, each stream's Content-MD5 checked when verify:
                                    streams to copy as they stand */
} zelto_cbf_decode;

/* Options of a general read. Set them with zelto_cbf_read_options_init,
 * then change what you need. struct_size tells the library which fields
 * the caller's header had: fields added in later versions go at the end,
 * and a later library takes their defaults for a smaller struct. */
typedef struct zelto_cbf_read_options {
    size_t struct_size;  /* sizeof(zelto_cbf_read_options), set by init */
    int verify;          /* check Content-MD5 where stated; default 1 */
    int decode;          /* zelto_cbf_decode; default ZELTO_CBF_DECODE */
    void* values;        /* DECODE_INTO: where the values go */
    size_t values_size;  /* DECODE_INTO: its bytes */
    const char* name;    /* names a descriptor or memory read in messages; default NULL */
    int hash_beside;     /* hash a large stream on a second thread as it decodes; default 1 */
    int* error_number;   /* where a ZELTO_CBF_SYSTEM_ERROR's errno goes (0 where no
                            call set one); default NULL */
    int header_lines;    /* parse the text part's header lines for
                            zelto_cbf_header_contents, _header_value and
                            _block_name; 0: leave them empty, for a caller that
                            reads the text itself; default 1 */
    char** whole_message; /* where the whole message goes when `message` cuts it,
                             allocated (zelto_cbf_free_memory), else NULL; default NULL:
                             a field's value quoted in it may be long */
} zelto_cbf_read_options;
/* Sets the defaults in the `size` bytes of the caller's struct (its
 * sizeof, which may be an older, smaller one's): the inline function below
 * passes it. */
ZELTO_CBF_API void zelto_cbf_read_options_init_sized(zelto_cbf_read_options* options,
                                                     size_t size);
static inline void zelto_cbf_read_options_init(zelto_cbf_read_options* options) {
    zelto_cbf_read_options_init_sized(options, sizeof *options);
}

/* The read of every kind: opens, reads, expands, checks, parses and decodes
 * in one call. Returns a zelto_cbf_code; on ZELTO_CBF_OK *image is the
 * image (free it with zelto_cbf_free), else NULL. `options` NULL: defaults. */
ZELTO_CBF_API int zelto_cbf_read(const zelto_cbf_source* source,
                                 const zelto_cbf_read_options* options, zelto_cbf_image** image,
                                 char* message, size_t message_size);

/* The first binary section of a file of `file_size` bytes from its first
 * `size` bytes, as a ranged reader of a large or remote file sees it: its
 * header found and checked as a whole read checks it, its stream against
 * the bytes the file holds past the marker. On ZELTO_CBF_OK *image holds
 * that one section, with no text and no values, or is NULL when the bytes
 * hold no whole section header yet (then read more, up to file_size). A
 * compressed file is ZELTO_CBF_INVALID_FILE: its streams are not where
 * the header says. */
ZELTO_CBF_API int zelto_cbf_read_first_section(const void* data, size_t size,
                                               uint64_t file_size, zelto_cbf_image** image,
                                               char* message, size_t message_size);

/* How many bytes a file whose first `size` bytes are `data` may hold, from
 * the headers among them (what a read from a descriptor reads up to), in
 * *allowed; ZELTO_CBF_INVALID_FILE when `data` is longer already. For a
 * reader that gets a file piece by piece from elsewhere. */
ZELTO_CBF_API int zelto_cbf_allowed_size(const void* data, size_t size, uint64_t* allowed,
                                         char* message, size_t message_size);

/* 1 when this build reads and writes files of the compression
 * (zelto_cbf_compression), else 0. */
ZELTO_CBF_API int zelto_cbf_has_compression(int compression);

/* Bytes the values of section `section` take (columns x rows x element size). */
ZELTO_CBF_API size_t zelto_cbf_section_values_size(const zelto_cbf_image* image, size_t section);
/* Decodes one section of an image read with ZELTO_CBF_SECTIONS_ONLY (or any
 * other) into `values`, checking its Content-MD5 when `verify`. Returns a
 * zelto_cbf_code. Sections may be decoded from several threads at once. */
ZELTO_CBF_API int zelto_cbf_decode_into(const zelto_cbf_image* image, size_t section, int verify,
                                        void* values, size_t values_size, char* message,
                                        size_t message_size);

/* ---- What was read ---------------------------------------------------- */

/* Section 0's. */
ZELTO_CBF_API size_t zelto_cbf_columns(const zelto_cbf_image* image); /* the fastest dimension */
ZELTO_CBF_API size_t zelto_cbf_rows(const zelto_cbf_image* image);
/* "signed 32-bit integer", "unsigned 16-bit integer", ... */
ZELTO_CBF_API const char* zelto_cbf_element_type(const zelto_cbf_image* image);
/* columns x rows values, row by row, in host byte order and the element
 * type's C type (int8_t ... uint32_t); NULL when not decoded. */
ZELTO_CBF_API const void* zelto_cbf_values(const zelto_cbf_image* image);

ZELTO_CBF_API size_t zelto_cbf_section_count(const zelto_cbf_image* image);
/* Out of range: 0, NULL. */
ZELTO_CBF_API size_t zelto_cbf_section_columns(const zelto_cbf_image* image, size_t section);
ZELTO_CBF_API size_t zelto_cbf_section_rows(const zelto_cbf_image* image, size_t section);
ZELTO_CBF_API const char* zelto_cbf_section_element_type(const zelto_cbf_image* image,
                                                         size_t section);
/* 1, 2 or 4; 0 out of range. */
ZELTO_CBF_API size_t zelto_cbf_section_element_size(const zelto_cbf_image* image, size_t section);
/* 1 for the signed types, 0 for the unsigned. */
ZELTO_CBF_API int zelto_cbf_section_element_signed(const zelto_cbf_image* image, size_t section);
ZELTO_CBF_API const void* zelto_cbf_section_values(const zelto_cbf_image* image, size_t section);
/* The byte-offset stream as it stands in the file. */
ZELTO_CBF_API const void* zelto_cbf_section_stream(const zelto_cbf_image* image, size_t section,
                                                   size_t* size);
/* The bytes of the stream, as its X-Binary-Size states them (also for an
 * image of a file's head, which holds no stream). */
ZELTO_CBF_API size_t zelto_cbf_section_stream_size(const zelto_cbf_image* image, size_t section);
/* Where the stream starts in the file (decompressed, for a compressed one). */
ZELTO_CBF_API size_t zelto_cbf_section_stream_offset(const zelto_cbf_image* image,
                                                     size_t section);
/* A field of the section's MIME header by its name, any case
 * ("Content-MD5"), as read (continuation lines joined); NULL if absent. */
ZELTO_CBF_API const char* zelto_cbf_section_field(const zelto_cbf_image* image, size_t section,
                                                  const char* name);
/* The MIME header's fields in file order: how many, and the value of the
 * index-th with its lower-case name in *name (NULL out of range). */
ZELTO_CBF_API size_t zelto_cbf_section_field_count(const zelto_cbf_image* image, size_t section);
ZELTO_CBF_API const char* zelto_cbf_section_field_at(const zelto_cbf_image* image,
                                                     size_t section, size_t index,
                                                     const char** name);

/* The file's text before its first binary section, as stored (latin-1). */
ZELTO_CBF_API const char* zelto_cbf_text(const zelto_cbf_image* image, size_t* length);
/* The detector's header lines as stored: the value of the first
 * _array_data.header_contents item, found as zelto_cbf's header_field finds
 * it (a ';' text field less the line ends of its delimiter lines, or a
 * one-line value within its quotes); in a file with none, every '#' header
 * line of the text part (not '###'), each with its own line end. */
ZELTO_CBF_API const char* zelto_cbf_header_contents(const zelto_cbf_image* image,
                                                    size_t* length);
/* The value text of the header line whose key is `key` ("Exposure_time"
 * gives "0.0964000 s"; "Detector" the text after "# Detector:"), the last
 * such line's among the header's lines (those of the header contents
 * above); NULL if none has that key. Lines are read as zelto_cbf's header
 * parser reads them. The text lives as long as the image. */
ZELTO_CBF_API const char* zelto_cbf_header_value(const zelto_cbf_image* image, const char* key,
                                                 size_t* length);
/* The data block's name (the text after the first "data_"); NULL if none. */
ZELTO_CBF_API const char* zelto_cbf_block_name(const zelto_cbf_image* image, size_t* length);

/* Frees the image and all it allocated (not memory the caller gave). NULL: nothing. */
ZELTO_CBF_API void zelto_cbf_free(zelto_cbf_image* image);

/* ---- Writing ---------------------------------------------------------- */

/* Writes the frame as a CBF file at `path`, laid out as zelto_cbf's
 * write_cbf lays out a new header: data block "image", the convention
 * "PILATUS_1.2" where the header lines use its keywords, the lines as given
 * (`header_contents`, `header_length` bytes, "\r\n" between lines; NULL or
 * 0 for none), the section's MIME header with Content-MD5, 4095 bytes of
 * padding. `element_type` names the values' type ("signed 32-bit integer"
 * ...); `values` holds columns x rows of it in host order, row by row.
 * The file is written beside `path` and renamed onto it, made durable
 * first. Returns 0, or -1 with the message: the target is then as it was
 * and nothing is left beside it. */
ZELTO_CBF_API int zelto_cbf_write_file(const char* path, const char* element_type,
                                       const void* values, size_t columns, size_t rows,
                                       const char* header_contents, size_t header_length,
                                       char* message, size_t message_size);

/* The compression a written file is wrapped in, whole: a gzip member, a
 * bzip2 stream or an xz stream (CRC64 check), each of which its own
 * command-line tool expands (gzip -dc ...). */
typedef enum zelto_cbf_compression {
    ZELTO_CBF_PLAIN = 0,
    ZELTO_CBF_GZIP = 1,
    ZELTO_CBF_BZIP2 = 2,
    ZELTO_CBF_XZ = 3
} zelto_cbf_compression;

/* The options' level that asks for the compression's default: gzip 6
 * (levels 1-9), bzip2 9 (1-9), xz 6 (0-9), as their tools have them. A
 * level out of its compression's range, or any but this for
 * ZELTO_CBF_PLAIN, is ZELTO_CBF_INVALID_ARGUMENT. */
#define ZELTO_CBF_DEFAULT_LEVEL (-1)

typedef enum zelto_cbf_durability {
    ZELTO_CBF_SYNC = 0,   /* fsync before the rename: the file is whole after a crash */
    ZELTO_CBF_NO_SYNC = 1 /* rename only: the caller makes it durable (syncfs, ...) */
} zelto_cbf_durability;

typedef struct zelto_cbf_write_options {
    size_t struct_size;      /* the struct's size, set by init, as for reads */
    const char* name;        /* data block name; default "image" */
    size_t padding;          /* zero bytes after the stream; default 4095 */
    const char* convention;  /* _array_data.header_convention: NULL chooses, as above;
                                "" writes none */
    int compression;         /* zelto_cbf_compression; default ZELTO_CBF_PLAIN */
    int durability;          /* zelto_cbf_durability; default ZELTO_CBF_SYNC */
    const char* values_type; /* the type of `values` when it is not the element type
                                (e.g. int32 counts written as unsigned 16-bit), each
                                value checked against the element type's range; NULL */
    const char* text_part;   /* the file's whole text before its section, written as
                                given (name, convention and header_contents are then
                                not used); NULL: made from them */
    size_t text_part_size;
    int* error_number;       /* where a ZELTO_CBF_SYSTEM_ERROR's errno goes; NULL */
    char** whole_message;    /* as in zelto_cbf_read_options; NULL */
    size_t* file_size;       /* where the bytes of the file written go (of a compressed
                                one, the compressed bytes on disk); NULL */
    int level;               /* the compression's level; default ZELTO_CBF_DEFAULT_LEVEL.
                                A struct that ends before it (an older header's) has
                                the default */
} zelto_cbf_write_options;
/* As zelto_cbf_read_options_init_sized: sets the fields `size` holds, which
 * are at least those before `level`. */
ZELTO_CBF_API void zelto_cbf_write_options_init_sized(zelto_cbf_write_options* options,
                                                      size_t size);
static inline void zelto_cbf_write_options_init(zelto_cbf_write_options* options) {
    zelto_cbf_write_options_init_sized(options, sizeof *options);
}

/* zelto_cbf_write_file with options (NULL: defaults). Returns a zelto_cbf_code. */
ZELTO_CBF_API int zelto_cbf_write(const char* path, const zelto_cbf_write_options* options,
                                  const char* element_type, const void* values, size_t columns,
                                  size_t rows, const char* header_contents,
                                  size_t header_length, char* message, size_t message_size);
/* The same file's bytes in memory: *data (free it with zelto_cbf_free_memory)
 * and *size. Returns a zelto_cbf_code. */
ZELTO_CBF_API int zelto_cbf_write_memory(const zelto_cbf_write_options* options,
                                         const char* element_type, const void* values,
                                         size_t columns, size_t rows,
                                         const char* header_contents, size_t header_length,
                                         void** data, size_t* size, char* message,
                                         size_t message_size);
ZELTO_CBF_API void zelto_cbf_free_memory(void* data);

/* ---- The bare byte-offset stream ------------------------------------- */

/* The most bytes the stream of `count` values can take. */
ZELTO_CBF_API size_t zelto_cbf_stream_max_size(size_t count);
/* Compresses `count` int32 into `stream` (of `capacity` bytes); *written is
 * set to the stream bytes made. ZELTO_CBF_BUFFER_TOO_SMALL when they do not
 * fit (capacity >= zelto_cbf_stream_max_size(count) always does). */
ZELTO_CBF_API int zelto_cbf_stream_compress(size_t count, const int32_t* numbers, void* stream,
                                            size_t capacity, size_t* written);
/* Decompresses `count` int32 from the `size` bytes at `stream`; *consumed is
 * set to the bytes they took, *decoded (may be NULL) to the values decoded.
 * ZELTO_CBF_TRUNCATED_STREAM when the stream ends first. */
ZELTO_CBF_API int zelto_cbf_stream_decompress(size_t count, const void* stream, size_t size,
                                              int32_t* numbers, size_t* consumed,
                                              size_t* decoded);

#ifdef __cplusplus
}
#endif

#endif /* ZELTO_CBF_H */
