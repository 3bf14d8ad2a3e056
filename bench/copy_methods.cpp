// Times ways of copying a byte range between files: the kernel's copy calls
// and a plain buffer loop, beside the splice copy that korvan ships.
//   copy_methods SOURCE OFFSET LENGTH TARGET [ROUNDS]
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_copy.h"

namespace {

using TMethod = std::function<void(const std::string& source, off_t offset, std::size_t length,
                                   const std::string& target)>;

// ReadWrite moves at most this much in one pass: 1 << 20 is 1048576 bytes, the 1 MiB of its label
// in main.
constexpr std::size_t kChunk = 1 << 20;

// Runs transfer(in, out, &offset, count) until length bytes moved.
template <class TTransfer>
void KernelLoop(const std::string& source, off_t offset, std::size_t length,
                const std::string& target, TTransfer transfer) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) throw std::runtime_error("cannot open " + source + " or " + target);
  // A call may move fewer bytes than asked, so the loop goes on with the rest. Only length is
  // lowered here: transfer itself has to advance offset, or the same bytes would be copied again.
  while (length > 0) {
    // Linux moves at most 0x7ffff000 (2147479552) bytes in one such call, so 5000000000 bytes take
    // at least three passes.
    ssize_t n = transfer(in, out, &offset, std::min<std::size_t>(length, 0x7ffff000));
    // A result of 0 means that the source ended before length bytes were moved. It counts as a
    // failure, since the loop would otherwise not end.
    if (n <= 0) throw std::runtime_error("copy failed");
    length -= static_cast<std::size_t>(n);
  }
  close(in);
  close(out);
}

void CopyFileRange(const std::string& s, off_t o, std::size_t l, const std::string& t) {
  KernelLoop(s, o, l, t, [](int in, int out, off_t* offset, std::size_t count) {
    // The kernel advances *offset for the input. The null output offset makes it write at the
    // target's own position, which starts at 0 and moves along with each call.
    return copy_file_range(in, offset, out, nullptr, count, 0);
  });
}

void SendFile(const std::string& s, off_t o, std::size_t l, const std::string& t) {
  KernelLoop(s, o, l, t, [](int in, int out, off_t* offset, std::size_t count) {
    // sendfile takes the output descriptor first, the reverse of the order used elsewhere here.
    return sendfile(out, in, offset, count);
  });
}

void ReadWrite(const std::string& s, off_t o, std::size_t l, const std::string& t) {
  std::vector<char> buffer(kChunk);
  // The buffer is captured by reference, so one allocation serves all passes.
  KernelLoop(s, o, l, t, [&](int in, int out, off_t* offset, std::size_t count) {
    ssize_t n = pread(in, buffer.data(), std::min(count, kChunk), *offset);
    // A short write becomes -1, which KernelLoop turns into an exception. The explicit ssize_t
    // keeps the lambda's return types alike.
    if (n > 0 && write(out, buffer.data(), static_cast<std::size_t>(n)) != n) return ssize_t{-1};
    // pread leaves the offset as it was, so it is advanced by hand here; in the two kernel methods
    // the call does it.
    if (n > 0) *offset += n;
    return n;
  });
}

void Shipped(const std::string& s, off_t o, std::size_t l, const std::string& t) {
  dpg::TFileStream source(s, dpg::fmOpenRead | dpg::fmShareDenyWrite);
  dpg::TReplacingFile target(t, source);
  dpg::CopyFileBytes(source, static_cast<std::uint64_t>(o), target, l);
  // Commit lies inside the span that main times, so its cost is part of this method's figure.
  target.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOURCE OFFSET LENGTH TARGET [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string source_path = argv[1], target_path = argv[4];
  const auto offset = static_cast<off_t>(std::strtoull(argv[2], nullptr, 10));
  const auto length = static_cast<std::size_t>(std::strtoull(argv[3], nullptr, 10));
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
  const std::pair<const char*, TMethod> methods[] = {
      {"copy_file_range", CopyFileRange},
      {"sendfile", SendFile},
      {"splice (korvan)", Shipped},
      {"pread/write 1 MiB", ReadWrite},
  };
  // Rounds interleave the methods, so drift in the machine's state spreads
  // over all of them alike.
  std::vector<std::vector<double>> seconds(std::size(methods));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t m = 0; m < std::size(methods); ++m) {
      // Before the clock starts, the old target goes away and sync has pending writes put on disk,
      // so that one method does not pay for the writes of the one before.
      unlink(target_path.c_str());
      sync();
      auto start = std::chrono::steady_clock::now();
      methods[m].second(source_path, offset, length, target_path);
      seconds[m].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  for (std::size_t m = 0; m < std::size(methods); ++m) {
    auto& s = seconds[m];
    std::sort(s.begin(), s.end());
    // With 5 rounds this is the third smallest time; with an even number it is the upper of the
    // two middle ones.
    double median = s[s.size() / 2];
    std::printf("%-18s median %.3f s  (%.0f MiB/s)\n", methods[m].first, median,
                static_cast<double>(length) / 1048576.0 / median);
  }
  unlink(target_path.c_str());
}
