// Agent start-up with and without the guard that keeps everything the agent starts below it
// and kills it all when the agent is stopped or the application dies: the time platform::spawn
// takes to start a program, alternating both ways in the same run. The guard is the one the
// program uses, found the same way (<this folder>/../lib/zanfo-desktop). The process first touches as much memory as the program's UI process holds,
// since fork() costs grow with it.
//
//   build/bench/agent-spawn [RUNS] [MIB]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process.hpp"

namespace {

double spawn_ms(bool contain) {
  zanfo::platform::SpawnOptions options;
  options.program = "/bin/true";
  options.contain_descendants = contain;
  auto start = std::chrono::steady_clock::now();
  auto child = zanfo::platform::spawn(options);
  auto end = std::chrono::steady_clock::now();
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error.c_str());
    std::exit(1);
  }
  child.value->wait();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 101;
  std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
  std::vector<char> ballast(mib << 20);
  std::memset(ballast.data(), 1, ballast.size());
  std::vector<double> plain, contained;
  for (int i = 0; i < runs; ++i) {
    plain.push_back(spawn_ms(false));
    contained.push_back(spawn_ms(true));
  }
  double p = median(plain), c = median(contained);
  std::printf("runs: %d each, alternating, %zu MiB touched\n", runs, mib);
  std::printf("spawn without guard %8.3f ms (median)\n", p);
  std::printf("spawn with guard    %8.3f ms (median)\n", c);
  std::printf("ratio               %8.2fx  (+%.3f ms)\n", c / p, c - p);
  return 0;
}
