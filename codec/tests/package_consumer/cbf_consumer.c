/* The CBF library from C (C99, -Wall -Wextra -pedantic): a frame written,
 * read back and checked, as a C user builds against it. */
#include <zelto/cbf.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "zelto-cbf-consumer.cbf";
    const char header[] = "# Detector: consumer\r\n# Exposure_time 0.5 s";
    /* Neighbouring values differ by 1, -2, 40001, -80000 and 2147523647; the last step is itself
       too large for int32_t. */
    int32_t values[6] = {0, 1, -1, 40000, -40000, 2147483647};
    char message[512];
    zelto_cbf_image* image;
    size_t length = 0;
    const char* exposure;
    int ok;
    /* The length excludes the terminating NUL, so the header ends right after "0.5 s" with no line
       break. */
    if (zelto_cbf_write_file(path, "signed 32-bit integer", values, 3, 2, header,
                             sizeof header - 1, message, sizeof message) != 0) {
        fprintf(stderr, "write failed: %s\n", message);
        return 1;
    }
    image = zelto_cbf_read_file(path, 1, message, sizeof message);
    /* Unlinking before the NULL check removes the file on a failed read too; the checks below run
       with the path already gone. */
    unlink(path);
    if (image == NULL) {
        fprintf(stderr, "read failed: %s\n", message);
        return 1;
    }
    exposure = zelto_cbf_header_value(image, "Exposure_time", &length);
    /* The order matters: 3 by 2 is confirmed before six values are compared, and a non-null
       exposure of length 5 before its five bytes are. */
    ok = zelto_cbf_columns(image) == 3 && zelto_cbf_rows(image) == 2 &&
         strcmp(zelto_cbf_element_type(image), "signed 32-bit integer") == 0 &&
         memcmp(zelto_cbf_values(image), values, sizeof values) == 0 && exposure != NULL &&
         length == 5 && memcmp(exposure, "0.5 s", 5) == 0;
    zelto_cbf_free(image);
    printf("%s, zelto-cbf %s\n", ok ? "C frame read back exact" : "C frame read back WRONG",
           zelto_cbf_version());
    return ok ? 0 : 1;
}
