// Prints the kernels this build and CPU can run, one a line, or with
// --selected the one the codec runs (ZELTO_KERNEL included): for scripts
// that run a suite once per kernel.
#include <cstdio>
#include <cstring>

#include "zelto/codec.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--selected") == 0) {
        std::puts(zelto::kernel_name(zelto::selected_kernel()));
        return 0;
    }
    for (int i = 0; i < zelto::kernel_count; ++i) {
        const auto k = static_cast<zelto::kernel>(i);
        if (zelto::kernel_supported(k)) std::puts(zelto::kernel_name(k));
    }
    return 0;
}
