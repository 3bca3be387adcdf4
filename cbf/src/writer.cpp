/*
 * Builds a CBF file from a frame and returns its bytes or writes them to a path. lay_out checks
 * the frame, compresses the numbers and only then writes the MIME header, which states the
 * stream's size and MD5. write_bytes joins the parts and compresses the whole if asked; write_path
 * hands the parts of a plain file to atomic_file without joining them. Both check the compression
 * settings first, so a bad request fails before any work is done.
 */
#include "writer.h"

#include "atomic_file.h"
#include "element_types.h"
#include "failure.h"
#include "file_compression.h"
#include "huge_pages.h"
#include "md5.h"
#include "python_text.h"
#include "sections.h"
#include "text_part.h"

#include <zelto/codec.h>

#include <cstring>
#include <string>

namespace zelto::cbf {
namespace {

// Follows the padding: a line end, the boundary with the extra "--" that marks it as closing, and
// the ';' that ends the text field opened at the end of the text part.
constexpr std::string_view closing_tail = "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n";

// The file up to its stream, the stream, and what follows it.
struct layout {
    std::string head;  // text part, MIME header, marker
    byte_buffer stream;
    // Only the number of zero bytes; they are made when the parts are joined or written.
    std::size_t padding = 0;
};

const element_type& named_type(const char* name, const char* what) {
    // A null name is not looked up; the message then shows it as None.
    const element_type* type = name != nullptr ? element_type_of_name(name) : nullptr;
    if (type == nullptr) {
        std::string message = std::string(what) + " is " + (name ? repr(name) : "None") +
                              ", not one of ";
        for (std::size_t i = 0; i < element_type_count; ++i) {
            if (i) message += ", ";
            message += repr(element_types[i].name);
        }
        fail(ZELTO_CBF_INVALID_ARGUMENT, message);
    }
    return *type;
}

layout lay_out(const frame_to_write& frame, const write_settings& settings) {
    const element_type& type = named_type(frame.element_type, "element type");
    const element_type& given =
        frame.values_type ? named_type(frame.values_type, "values type") : type;
    if (frame.columns < 1 || frame.rows < 1) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "width and height must be positive, got " +
                                             decimal(std::uint64_t{frame.columns}) + " x " +
                                             decimal(std::uint64_t{frame.rows}));
    }
    // Each side is tested before the product, so the product is below 2^62 and cannot wrap in 64
    // bits. 65536 x 65536 gives 4294967296 and is refused, though each side alone would pass.
    if (frame.columns > max_elements || frame.rows > max_elements ||
        frame.columns * frame.rows > max_elements) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, decimal(std::uint64_t{frame.columns}) + " x " +
                                             decimal(std::uint64_t{frame.rows}) +
                                             " pixels are more than " + decimal(max_elements));
    }
    if (frame.values == nullptr) fail(ZELTO_CBF_INVALID_ARGUMENT, "no values given");
    const std::size_t count = frame.columns * frame.rows;
    // Entries are compared by address. The values are scanned only when the two types differ, and
    // it is their actual range that counts: values 0..300 fit a type that ends at 65535 but not
    // one that ends at 255.
    if (&given != &type) {
        std::int64_t low = 0, high = 0;
        typed_range(given, frame.values, count, low, high);
        if (low < type.low || high > type.high) {
            fail(ZELTO_CBF_INVALID_ARGUMENT,
                 "values " + decimal_signed(low) + ".." + decimal_signed(high) +
                     " do not fit in " + type.name);
        }
    }
    layout out;
    // Tested for null and not for empty: a text part that was given is used as it is, and the
    // settings' name and convention are then not looked at.
    if (settings.text_part.data() != nullptr) {
        out.head.assign(settings.text_part);
    } else {
        const char* convention = settings.convention;
        // Null means choose from the header's contents, while an empty convention means no item is
        // written. data() serves as a C string here because the view spans a whole literal.
        if (convention == nullptr) {
            convention =
                uses_convention(frame.header_contents) ? pilatus_convention.data() : "";
        }
        out.head = new_text_part(settings.name, convention, frame.header_contents);
    }
    out.padding = settings.padding;

    // The stream of the values as int32, little-endian.
    const std::int32_t* numbers = static_cast<const std::int32_t*>(frame.values);
    byte_buffer wide;
    const bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    // Four-byte values on a little-endian machine are read straight from the caller's memory.
    // Others are widened into `wide`, which serves as bare room (its size is never grown) and has
    // to live until compress_numbers is done.
    if (given.bytes != 4 || big_endian) {
        wide.reserve(count * 4);
        widen_values(given, frame.values, count, reinterpret_cast<std::int32_t*>(wide.data()));
        swap_little_endian(reinterpret_cast<std::int32_t*>(wide.data()), count);
        numbers = reinterpret_cast<const std::int32_t*>(wide.data());
    }
    // The stream's area is written once, front to back: in 2-MB pages it
    // takes a fault each instead of one every 4 kB (a sixth of a frame's write).
    out.stream.reserve(max_compressed_size(count));
    advise_huge_pages(out.stream.data(), out.stream.capacity());
    const result made = compress_numbers(count, numbers, out.stream.data(), out.stream.capacity());
    // Until here the area was only reserved; size(), which the MD5 below depends on, counts the
    // stream from now on.
    out.stream.grow(made.bytes);

    const std::string size = decimal(std::uint64_t{made.bytes});
    std::string& h = out.head;
    h.append(boundary_text);
    h += "\r\nContent-Type: application/octet-stream;\r\n"
         "     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
         "Content-Transfer-Encoding: BINARY\r\n"
         "X-Binary-Size: ";
    h += size;
    h += "\r\nX-Binary-ID: 1\r\nX-Binary-Element-Type: \"";
    h += type.name;
    h += "\"\r\nX-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\nContent-MD5: ";
    // Taken over the compressed stream alone, as the stated size is: marker, padding and closing
    // lines are in neither.
    h += md5_base64(out.stream.data(), out.stream.size());
    h += "\r\nX-Binary-Number-of-Elements: ";
    h += decimal(std::uint64_t{count});
    h += "\r\nX-Binary-Size-Fastest-Dimension: ";
    h += decimal(std::uint64_t{frame.columns});
    h += "\r\nX-Binary-Size-Second-Dimension: ";
    h += decimal(std::uint64_t{frame.rows});
    h += "\r\nX-Binary-Size-Padding: ";
    h += decimal(std::uint64_t{settings.padding});
    // The blank line ends the MIME header; the marker comes right after it and the stream right
    // after the marker, so nothing may be appended to the head later.
    h += "\r\n\r\n";
    h.append(data_marker);
    return out;
}

byte_buffer joined(const layout& parts) {
    byte_buffer file;
    // The exact final size, so that the appends below fit in what is reserved.
    file.reserve(parts.head.size() + parts.stream.size() + parts.padding + closing_tail.size());
    file.append(parts.head.data(), parts.head.size());
    file.append(parts.stream.data(), parts.stream.size());
    std::memset(file.room_for(parts.padding), 0, parts.padding);
    file.grow(parts.padding);
    file.append(closing_tail.data(), closing_tail.size());
    return file;
}

// The compression's level, checked with the compression before anything is made.
int checked_level(const write_settings& settings) {
    // Relies on plain having the lowest value of the compressions and xz the highest.
    if (settings.compression < ZELTO_CBF_PLAIN || settings.compression > ZELTO_CBF_XZ) {
        fail(ZELTO_CBF_INVALID_ARGUMENT,
             "unknown compression " + std::to_string(settings.compression));
    }
    if (settings.compression != ZELTO_CBF_PLAIN)
        return level_of(settings.compression, settings.level);
    // A level would have no effect on a plain file, so anything but the default is refused and not
    // ignored.
    if (settings.level != ZELTO_CBF_DEFAULT_LEVEL) {
        fail(ZELTO_CBF_INVALID_ARGUMENT, "compression level " + std::to_string(settings.level) +
                                             " given for a file written without compression");
    }
    return settings.level;
}

}  // namespace

byte_buffer write_bytes(const frame_to_write& frame, const write_settings& settings) {
    const int level = checked_level(settings);
    byte_buffer file = joined(lay_out(frame, settings));
    if (settings.compression == ZELTO_CBF_PLAIN) return file;
    // The whole file is compressed, text part included, not just the section.
    return compressed(file.data(), file.size(), settings.compression, level);
}

std::size_t write_path(const char* path, const frame_to_write& frame,
                       const write_settings& settings) {
    // Called for its checks alone, so that bad settings throw before the frame is compressed; the
    // level itself is fetched again in write_bytes.
    checked_level(settings);
    if (settings.compression != ZELTO_CBF_PLAIN) {
        // The bytes are complete before atomic_file gets the path, so a refused frame throws
        // before the path is used.
        const byte_buffer file = write_bytes(frame, settings);
        atomic_file out(path);
        iovec piece{const_cast<unsigned char*>(file.data()), file.size()};
        out.write(&piece, 1);
        out.commit(settings.durable);
        return file.size();
    }
    const layout parts = lay_out(frame, settings);
    atomic_file out(path);
    // One block of zeros serves for all the padding: 10000 bytes become pieces of 4096, 4096 and
    // 1808 that point at the same memory.
    static const unsigned char zeros[4096] = {};
    iovec pieces[16];
    int count = 0;
    pieces[count++] = {const_cast<char*>(parts.head.data()), parts.head.size()};
    pieces[count++] = {const_cast<unsigned char*>(parts.stream.data()), parts.stream.size()};
    std::size_t padding = parts.padding;
    while (padding > 0) {
        const std::size_t piece = padding < sizeof zeros ? padding : sizeof zeros;
        pieces[count++] = {const_cast<unsigned char*>(zeros), piece};
        padding -= piece;
        // The list is written out at 15 pieces. The first batch holds head, stream and 13 blocks
        // of zeros, 53248 bytes of padding. After the loop `count` is 14 at most, so the closing
        // lines have a slot.
        if (count == 15) {
            out.write(pieces, count);
            count = 0;
        }
    }
    pieces[count++] = {const_cast<char*>(closing_tail.data()), closing_tail.size()};
    out.write(pieces, count);
    // Comes last, after every piece has been written; an exception before it leaves the file
    // uncommitted.
    out.commit(settings.durable);
    // The same sum that joined() reserves, so both ways of writing a plain file agree on its size.
    return parts.head.size() + parts.stream.size() + parts.padding + closing_tail.size();
}

}  // namespace zelto::cbf
