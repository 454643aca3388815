// --all through many knobs, each with a serial number of its own, plugged in,
// pressed and unplugged through the real wiring and bridge (the test
// backend's manager, no umockdev): the time per plug in each block of plugs
// and the heap in use after it. The time per plug should stay flat however
// many numbers were given (late / early near 1), and the heap should grow
// only by the few bytes that give a knob its number back.
//
//   build/.../bench/powermate/knob_churn_bench [PLUGS [BLOCK]]   (20000, 2000)
#include "support/KnobChurn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    int const plugs = argc > 1 ? std::atoi(argv[1]) : 20000;
    int const block = argc > 2 ? std::atoi(argv[2]) : 2000;
    if (plugs <= 0 || block <= 0 || plugs < block) {
        std::fprintf(stderr, "usage: %s [PLUGS [BLOCK]]\n", argv[0]);
        return 2;
    }
    pmtest::KnobChurn churn;
    std::printf("%10s %14s %14s\n", "plugs", "us per plug", "heap KiB");
    double first = 0;
    double last = 0;
    for (int done = 0; done < plugs;) {
        auto const began = std::chrono::steady_clock::now();
        for (int i = 0; i < block; ++i, ++done)
            if (churn.plugPressAndUnplug("PM-" + std::to_string(done + 1)).empty()) {
                std::fprintf(stderr, "knob %d was not used\n", done + 1);
                return 1;
            }
        double const us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began)
                .count() /
            block;
        if (first == 0)
            first = us;
        last = us;
        std::printf("%10d %14.2f %14.1f\n", done, us, pmtest::heapBytesInUse() / 1024.0);
    }
    std::printf("flatness: %.2f us per plug in the last block / %.2f in the first = %.2f\n", last,
                first, last / first);
    return 0;
}
