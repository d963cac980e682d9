// Writes the seeds of a fuzzer whose inputs begin with a four-byte plan: each
// seed document behind a few plans.
//   make_plan_seeds SEEDS_DIR OUT_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_plan_seeds SEEDS_DIR OUT_DIR\n");
    return 2;
  }
  // The whole picture in writes of every size, the size alone, a quarter, one pixel.
  const unsigned char plans[][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {1, 0, 0, 7}, {2, 9, 9, 9},
                                    {3, 0, 5, 0}};
  std::filesystem::create_directories(argv[2]);
  int written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<char> document((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    for (std::size_t p = 0; p < std::size(plans); ++p) {
      const std::filesystem::path out = std::filesystem::path(argv[2]) /
                                        (entry.path().filename().string() + "." + std::to_string(p));
      std::ofstream file(out, std::ios::binary);
      file.write(reinterpret_cast<const char*>(plans[p]), 4);
      file.write(document.data(), static_cast<std::streamsize>(document.size()));
      written += file ? 1 : 0;
    }
  }
  std::printf("%d seeds in %s\n", written, argv[2]);
  return written > 0 ? 0 : 1;
}
