// Times each way of copying a byte range between files.
//   copy_methods SOURCE OFFSET LENGTH TARGET [ROUNDS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_copy.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOURCE OFFSET LENGTH TARGET [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string source_path = argv[1], target_path = argv[4];
  const auto offset = std::strtoull(argv[2], nullptr, 10);
  const auto length = std::strtoull(argv[3], nullptr, 10);
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
  const std::pair<const char*, dpg::TCopyMethod> methods[] = {
      {"copy_file_range", dpg::TCopyMethod::CopyFileRange},
      {"sendfile", dpg::TCopyMethod::SendFile},
      {"splice", dpg::TCopyMethod::Splice},
      {"pread/write 1 MiB", dpg::TCopyMethod::ReadWrite},
  };
  // Rounds interleave the methods, so drift in the machine's state spreads
  // over all of them alike.
  std::vector<std::vector<double>> seconds(std::size(methods));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < std::size(methods); ++m) {
      unlink(target_path.c_str());
      sync();
      auto start = std::chrono::steady_clock::now();
      {
        dpg::TFileStream source(source_path, dpg::fmOpenRead | dpg::fmShareDenyWrite);
        dpg::TFileStream target(target_path, dpg::fmCreate);
        dpg::CopyFileBytes(source, offset, target.Handle(), target_path, length,
                           methods[m].second);
      }
      seconds[m].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (std::size_t m = 0; m < std::size(methods); ++m) {
    auto& s = seconds[m];
    std::sort(s.begin(), s.end());
    double median = s[s.size() / 2];
    std::printf("%-18s median %.3f s  (%.0f MiB/s)\n", methods[m].first, median,
                static_cast<double>(length) / 1048576.0 / median);
  }
  unlink(target_path.c_str());
}
