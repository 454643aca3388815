// Runs the inputs of a fuzz target's corpus through its LLVMFuzzerTestOneInput
// once each, without libFuzzer: the corpus as a regression test, in any build
// and with any compiler and sanitizer.
//
//   fuzz_<target>_corpus FILE_OR_DIRECTORY...
//
// Directories are read one level deep, their files in name order. Fails when
// no input was found (a wrong path must not pass); a failing input ends the
// program as it would end the fuzzer (a trap or a sanitizer report), after
// its name was printed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

std::vector<std::uint8_t> readFile(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path const path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (std::filesystem::directory_entry const& entry :
                 std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    for (std::filesystem::path const& path : inputs) {
        std::fprintf(stderr, "%s\n", path.c_str());
        std::vector<std::uint8_t> const bytes = readFile(path);
        // An empty vector's data() may be null; libFuzzer passes a valid pointer.
        std::uint8_t const none = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    }
    std::printf("%zu inputs passed\n", inputs.size());
    return 0;
}
