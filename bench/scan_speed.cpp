// The start-code scan of brelund --check against a plain memchr pass over
// the same bytes, both reading the file through one 1 MiB buffer.
//   scan_speed FILE [ROUNDS]      (warm the cache first: cat FILE >/dev/null)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpeg.h"

namespace {

constexpr std::size_t kPiece = 1 << 20;

// Reads the file a piece at a time; returns the seconds it took to read
// and process all of it.
template <class TProcess>
double TimedPass(const char* path, TProcess process) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  std::vector<std::uint8_t> buffer(kPiece);
  const auto start = std::chrono::steady_clock::now();
  for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
    process(buffer.data(), static_cast<std::size_t>(n));
  const auto end = std::chrono::steady_clock::now();
  close(fd);
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::uint64_t bytes = 0, codes = 0, ones = 0;
  std::vector<double> scan_seconds, memchr_seconds;
  for (int round = 0; round < rounds; ++round) {
    dpg::mpeg::TStartCodeScanner scanner;
    bytes = codes = 0;
    scan_seconds.push_back(TimedPass(argv[1], [&](const std::uint8_t* data, std::size_t size) {
      bytes += size;
      scanner.Feed(data, size, [&](std::uint64_t, std::uint8_t) { ++codes; });
    }));
    // The least any memchr-based scan does: find every 01 byte.
    ones = 0;
    memchr_seconds.push_back(TimedPass(argv[1], [&](const std::uint8_t* data, std::size_t size) {
      const std::uint8_t* end = data + size;
      for (const std::uint8_t* p = data;
           (p = static_cast<const std::uint8_t*>(std::memchr(p, 0x01, static_cast<std::size_t>(end - p)))) != nullptr;
           ++p)
        ++ones;
    }));
  }
  const double scan = Median(scan_seconds), plain = Median(memchr_seconds);
  const double gb = static_cast<double>(bytes) / 1e9;
  std::printf("start-code scan: %.2f GB/s (%llu start codes in %.2f GB)\n", gb / scan,
              static_cast<unsigned long long>(codes), gb);
  std::printf("memchr pass:     %.2f GB/s (%llu bytes 01)\n", gb / plain,
              static_cast<unsigned long long>(ones));
  std::printf("ratio of throughputs, scan/memchr: %.2f\n", plain / scan);
}
