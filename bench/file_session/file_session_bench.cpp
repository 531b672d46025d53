// File-session benchmark: fingerprint throughput against OpenSSL's own
// figure on this machine, and open and save times against plain I/O.
//
//   file_session_bench <scratch folder>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "file_session/document_rules.hpp"
#include "file_session/file_session.hpp"
#include "file_session/safe_save.hpp"

namespace fs = vrel::file_session;
using Clock = std::chrono::steady_clock;

namespace {

// Reads wall time from a monotonic clock, so time spent blocked on the disk counts, and a change
// of the system time cannot distort a result.
double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the work back to back and takes the sorted element at size / 2: the exact middle for an odd
// count (15 runs give index 7), the upper of the two middles for an even one. At least one run is
// required.
double median_seconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(seconds_of(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Takes the list by value, so sorting leaves the caller's order alone. The list must not be empty.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Best of several runs: on a shared machine the fastest run is the one
// least disturbed by other work, for OpenSSL's figure and ours alike.
double best_seconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds_of(work));
  return best;
}

// Builds repeatable pseudo-random content: the same size and seed give the same bytes, while
// different seeds give versions that count as changed when saved. The size must be at least 4,
// because the opening bytes are overwritten at the end.
std::vector<std::uint8_t> document(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> b(size);
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (std::size_t i = 0; i < size; ++i) {
    // An xorshift step, which would stay at zero forever from a zero state; adding 1 to the seed
    // keeps the starting state nonzero even for seed 0.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b[i] = static_cast<std::uint8_t>(x);
  }
  b[0] = 0x50, b[1] = 0x4B, b[2] = 0x03, b[3] = 0x04;
  return b;
}

void plain_write_and_fsync(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::perror("open"), std::exit(1);
  std::size_t at = 0;
  // A write may accept fewer bytes than asked for, so the loop resumes from the first unwritten
  // byte.
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::perror("write"), std::exit(1);
    at += static_cast<std::size_t>(n);
  }
  // Without the sync the floor would mostly measure a copy into the page cache, not the cost of
  // getting the data to disk.
  if (::fsync(fd) != 0) std::perror("fsync"), std::exit(1);
  ::close(fd);
}

// The buffer's length sets the chunk size and must not be zero. With 64 KiB, a 1 MiB file takes 16
// full reads and a last one that returns 0.
void plain_read(const std::string& path, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

// OpenSSL's throughput for its largest block size, in MB/s, or 0.
double openssl_speed_mb_s() {
  FILE* pipe = ::popen("openssl speed -seconds 2 -evp sha256 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  std::string output;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  ::pclose(pipe);
  std::istringstream lines(output);
  std::string row, last;
  // A later matching row replaces an earlier one, and both spellings of the row name are accepted.
  while (std::getline(lines, row))
    if (row.rfind("sha256", 0) == 0 || row.rfind("SHA256", 0) == 0) last = row;
  if (last.empty()) return 0;
  // The last column belongs to the largest block and ends in k. A row ending in " 2100000.00k"
  // yields the text between the last space and the k, and so 2100 MB/s.
  const auto k = last.rfind('k');
  const auto space = last.rfind(' ', k);
  if (k == std::string::npos || space == std::string::npos) return 0;
  return std::stod(last.substr(space + 1, k - space - 1)) / 1000.0;  // 1000s of bytes -> MB
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scratch = argc > 1 ? argv[1] : "bench-scratch";
  std::filesystem::create_directories(scratch);
  std::printf("scratch folder: %s\n\n", scratch.c_str());

  // Fingerprint throughput.
  const std::size_t hash_size = 256u << 20;
  const auto big = document(hash_size, 1);
  const std::string hash_file = scratch + "/hash.docx";
  plain_write_and_fsync(hash_file, big);
  (void)fs::fingerprint_file(hash_file);  // warm the page cache
  // The same bytes hashed 1 MiB at a time from a buffer that stays in the
  // cache: the hash itself, without the cost of streaming from memory.
  const std::vector<std::uint8_t> cached(big.begin(), big.begin() + (1u << 20));
  double reference = 0, memory_s = 1e30, file_s = 1e30, cached_s = 1e30;
  // Alternating the openssl runs with ours spreads a slow spell of the machine over both. Rates
  // keep their maximum and times their minimum; three rounds of three give the nine runs named in
  // the heading.
  for (int round = 0; round < 3; ++round) {
    reference = std::max(reference, openssl_speed_mb_s());
    memory_s = std::min(memory_s, best_seconds(3, [&] { (void)fs::fingerprint_bytes(big); }));
    file_s = std::min(file_s, best_seconds(3, [&] { (void)fs::fingerprint_file(hash_file); }));
    // 256 passes over 1 MiB hash as many bytes as one pass over the big buffer, so this time can
    // be divided into the same hash_size.
    cached_s = std::min(cached_s, best_seconds(3, [&] {
      for (int i = 0; i < 256; ++i) (void)fs::fingerprint_bytes(cached);
    }));
  }
  // Decimal megabytes, to match the unit of the openssl figure: 268435456 bytes in 0.125 s come to
  // about 2147 MB/s.
  const double memory_mb_s = hash_size / memory_s / 1e6, file_mb_s = hash_size / file_s / 1e6;
  std::printf("SHA-256 fingerprint (256 MiB, best of 9 runs; openssl best of 3)\n");
  std::printf("  openssl speed -evp sha256, 16384-byte blocks: %8.0f MB/s\n", reference);
  // The percentages divide by the reference, so they are printed only when openssl gave a figure.
  if (reference > 0) {
    std::printf("  fingerprint_bytes (in memory):                %8.0f MB/s  %5.1f %%\n", memory_mb_s,
                100 * memory_mb_s / reference);
    std::printf("  fingerprint_file (page cache):                %8.0f MB/s  %5.1f %%\n", file_mb_s,
                100 * file_mb_s / reference);
    const double cached_mb_s = hash_size / cached_s / 1e6;
    std::printf("  fingerprint_bytes (1 MiB, cache-resident):    %8.0f MB/s  %5.1f %%\n\n", cached_mb_s,
                100 * cached_mb_s / reference);
  } else {
    std::printf("  fingerprint_bytes %8.0f MB/s, fingerprint_file %8.0f MB/s (openssl figure unavailable)\n\n",
                memory_mb_s, file_mb_s);
  }

  std::printf("medians; save = file_session_save (fingerprint of the file on disk and of the body, then the\n"
              "safe save); safe save = write_docx_atomically alone; floor = write + fsync of one plain file\n");
  std::printf("%-8s %10s %12s %10s %12s %12s %10s\n", "size", "open", "plain read", "save", "safe save",
              "floor", "safe/floor");
  for (std::size_t mib : {1u, 64u, 256u}) {
    const std::size_t size = mib << 20;
    // Larger files get fewer runs to bound the total time. Each count is odd, so the median is a
    // real middle value.
    const int runs = mib == 1 ? 15 : mib == 64 ? 5 : 3;
    const std::string doc = scratch + "/doc-" + std::to_string(mib) + ".docx";
    const std::string floor_file = scratch + "/floor-" + std::to_string(mib) + ".bin";
    const std::string safe_file = scratch + "/safe-" + std::to_string(mib) + ".docx";
    std::vector<std::vector<std::uint8_t>> versions = {document(size, 2), document(size, 3)};
    plain_write_and_fsync(doc, versions[0]);

    auto store = fs::make_file_session_store();
    // The close is part of the timed work, so the open column includes it and no run leaves its
    // session in the store.
    const double open_s = median_seconds(runs, [&] {
      auto session = fs::file_session_open(*store, doc);
      if (!session) std::fprintf(stderr, "open: %s\n", session.error().message.c_str()), std::exit(1);
      (void)fs::file_session_close(*store, session->session_id);
    });
    std::vector<std::uint8_t> buffer(64 * 1024);
    const double read_s = median_seconds(runs, [&] { plain_read(doc, buffer); });

    auto session = fs::file_session_open(*store, doc);
    std::string fingerprint = session->fingerprint;
    // Index of the version to save next. The file starts as version 0, so the first save must
    // bring version 1.
    std::size_t next = 1;
    // Interleaved, so that the three see the same state of a shared disk.
    std::vector<double> save_times, safe_times, floor_times;
    for (int i = 0; i < runs; ++i) {
      // Built outside the timed part: the bridge hands the body over ready.
      const std::vector<std::uint8_t> body = versions[next];
      // Carries the fingerprint left by the previous save, or by the open in the first round, so
      // that it describes the file as it now stands on disk.
      const fs::FileSessionSaveRequest request{session->session_id, fingerprint, body};
      save_times.push_back(seconds_of([&] {
        auto saved = fs::file_session_save(*store, request);
        // An unchanged result would mean that the save had nothing to write, which would make its
        // time meaningless, so it ends the benchmark like a failure.
        if (!saved || saved->unchanged) std::fprintf(stderr, "save failed\n"), std::exit(1);
        fingerprint = saved->fingerprint;
      }));
      // Flips between 1 and 0. Round one saves version 1 and gives version 0 to the other two
      // writers; round two saves version 0, which again differs from the document on disk.
      next ^= 1;
      // Each from a freshly made buffer, like the body the bridge hands over
      // (writing from fresh pages measured slower here than from old ones).
      std::vector<std::uint8_t> fresh = versions[next];
      safe_times.push_back(seconds_of([&] {
        if (!fs::write_docx_atomically(safe_file, fresh)) std::fprintf(stderr, "safe save failed\n"), std::exit(1);
      }));
      // The temporary is allocated while the old buffer is still alive, so the bytes land in other
      // memory; a plain copy assignment could reuse the old storage.
      fresh = std::vector<std::uint8_t>(versions[next]);
      floor_times.push_back(seconds_of([&] { plain_write_and_fsync(floor_file, fresh); }));
    }
    const double save_s = median(save_times), safe_s = median(safe_times), floor_s = median(floor_times);
    std::printf("%4zu MiB %7.1f ms %9.1f ms %7.1f ms %9.1f ms %9.1f ms %9.2fx\n", mib, open_s * 1e3, read_s * 1e3,
                save_s * 1e3, safe_s * 1e3, floor_s * 1e3, safe_s / floor_s);
    std::filesystem::remove(doc);
    std::filesystem::remove(floor_file);
    std::filesystem::remove(safe_file);
  }
  std::filesystem::remove(hash_file);
  return 0;
}
