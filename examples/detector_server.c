/* A detector server's loop: N frames written as CBF files, as fast as the
 * disk takes them. Each file is written whole or not at all, but not made
 * durable one by one (ZELTO_CBF_NO_SYNC): at 100 frames a second an fsync
 * each would cost more than the frames; one syncfs at the end of the run
 * makes them all durable.
 *
 *   detector_server FOLDER N [COLUMNS ROWS]
 *
 * Prints the run's total counts, which examples/sum_run reads back. */
#define _GNU_SOURCE
#include <zelto/cbf.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A frame of a few counts a pixel, a bright spot that moves, and the gaps
 * between modules at -1, the same for the same seed. */
static void expose(int32_t* frame, size_t columns, size_t rows, unsigned frame_number) {
    uint32_t state = 2463u * frame_number + 1u;
    size_t x, y;
    for (y = 0; y < rows; ++y) {
        for (x = 0; x < columns; ++x) {
            int32_t counts;
            state = state * 1664525u + 1013904223u;
            counts = (int32_t)(state >> 29);
            if (x % 100 == 99 || y % 50 == 49) counts = -1;
            if (x == (frame_number * 7) % columns && y == rows / 2) counts = 100000;
            frame[y * columns + x] = counts;
        }
    }
}

int main(int argc, char** argv) {
    const char* folder;
    unsigned frames, i;
    size_t columns = 487, rows = 195, count;
    int32_t* frame;
    long long total = 0;
    char path[4096], header[512], message[512];
    zelto_cbf_write_options options;
    int descriptor;
    if (argc != 3 && argc != 5) {
        fprintf(stderr, "usage: %s FOLDER N [COLUMNS ROWS]\n", argv[0]);
        return 2;
    }
    folder = argv[1];
    frames = (unsigned)strtoul(argv[2], NULL, 10);
    if (argc == 5) {
        columns = strtoul(argv[3], NULL, 10);
        rows = strtoul(argv[4], NULL, 10);
    }
    count = columns * rows;
    frame = malloc(count * sizeof *frame);
    if (frame == NULL) return 1;
    zelto_cbf_write_options_init(&options);
    options.durability = ZELTO_CBF_NO_SYNC;
    for (i = 0; i < frames; ++i) {
        size_t p;
        int length;
        expose(frame, columns, rows, i);
        for (p = 0; p < count; ++p) total += frame[p] > 0 ? frame[p] : 0;
        length = snprintf(header, sizeof header,
                          "# Detector: PILATUS 100K, S/N 1-0001\r\n"
                          "# Pixel_size 172e-6 m x 172e-6 m\r\n"
                          "# Exposure_time 0.0095000 s\r\n"
                          "# Exposure_period 0.0100000 s\r\n"
                          "# Start_angle %.4f deg.\r\n# Angle_increment 0.1000 deg.",
                          0.1 * i);
        snprintf(path, sizeof path, "%s/frame_%05u.cbf", folder, i + 1);
        if (zelto_cbf_write(path, &options, "signed 32-bit integer", frame, columns, rows, header,
                            (size_t)length, message, sizeof message) != ZELTO_CBF_OK) {
            fprintf(stderr, "%s\n", message);
            free(frame);
            return 1;
        }
    }
    free(frame);
    /* Every frame durable at once. */
    descriptor = open(folder, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0 || syncfs(descriptor) != 0) {
        perror(folder);
        return 1;
    }
    close(descriptor);
    printf("%u frames of %zu x %zu, %lld counts\n", frames, columns, rows, total);
    return 0;
}
