/*
 * Passes views into argv, which stay valid because vrel::run never returns.
 */
#include <string_view>
#include <vector>

#include "lib/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  vrel::run(args);
}
