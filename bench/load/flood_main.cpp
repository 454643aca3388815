// dialwire_flood PORT SECONDS [THREADS [no-led]]: floods 127.0.0.1:PORT with a
// mix of valid and malformed OSC datagrams for SECONDS, from THREADS threads
// (1 by default), without LED commands when asked, then prints one line of
// counts:
// "sent N led N reset N bad-arguments N malformed N failed N seconds S".
#include "Flooder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS [THREADS [no-led]]\n", argv[0]);
        return 2;
    }
    unsigned short const port = static_cast<unsigned short>(std::atoi(argv[1]));
    double const seconds = std::atof(argv[2]);
    int const threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    bool const withLed = !(argc > 4 && std::string(argv[4]) == "no-led");
    try {
        std::vector<std::unique_ptr<Flooder>> flooders;
        for (int i = 0; i < threads; ++i)
            flooders.emplace_back(new Flooder(port, withLed));
        std::vector<Flooder::Counts> counts(static_cast<std::size_t>(threads));
        auto const began = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i)
            running.emplace_back([&, i] { counts[i] = flooders[i]->run(seconds); });
        for (std::thread& t : running)
            t.join();
        double const took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        Flooder::Counts all;
        for (Flooder::Counts const& c : counts)
            all += c;
        std::printf("sent %lu led %lu reset %lu bad-arguments %lu malformed %lu failed %lu "
                    "seconds %.3f\n",
                    all.total(), all.led, all.reset, all.badArguments, all.malformed, all.failed,
                    took);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
