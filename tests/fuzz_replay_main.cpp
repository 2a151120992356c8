// Replays a fuzz harness without a fuzzing engine: every file of the corpus
// directory (inputs that once crashed are kept there), then a bounded number
// of generated inputs from a fixed seed, so the ordinary test run covers it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int files = 0;
  std::vector<std::vector<uint8_t>> seeds;
  if (argc > 1) {
    if (DIR* dir = opendir(argv[1])) {
      while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::ifstream in(std::string(argv[1]) + "/" + name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        seeds.push_back(std::move(bytes));
        ++files;
      }
      closedir(dir);
    }
  }
  long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1000;
  std::mt19937 rng(12345);
  for (long i = 0; i < rounds; ++i) {
    std::vector<uint8_t> input;
    if (!seeds.empty() && (i % 2) == 0) {
      input = seeds[rng() % seeds.size()];
      size_t flips = 1 + rng() % 8;
      for (size_t k = 0; k < flips && !input.empty(); ++k) {
        switch (rng() % 3) {
          case 0: input[rng() % input.size()] = static_cast<uint8_t>(rng()); break;
          case 1: input.resize(rng() % (input.size() + 1)); break;
          default: input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)), static_cast<uint8_t>(rng())); break;
        }
      }
    } else {
      input.resize(rng() % 512);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("replayed %d corpus files and %ld generated inputs\n", files, rounds);
  return 0;
}
