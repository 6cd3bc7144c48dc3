/*
 * Turns the command line into options and runs the relay service with them; the service's result
 * becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "options.hpp"
#include "service.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Tested before parse, which knows no help flag and wants a value after each flag.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << zv::relay::options::usage() << "\n";
    return 0;
  }
  const auto options = zv::relay::options::parse(args);
  if (!options) {
    std::cerr << "zentavio-relay: " << options.error() << "\n" << zv::relay::options::usage() << "\n";
    return 2;
  }
  return zv::relay::service::run(*options);
}
