// Seals and opens through standard input for the browser check: each line is
// "seal KEY TEXT" or "open KEY SEALED"; each answer is one line, "!" when opening fails.
#include <iostream>
#include <string>

#include "server/crypto.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto a = line.find(' ');
    const auto b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
    if (b == std::string::npos) {
      std::cout << "!" << std::endl;
      continue;
    }
    const auto op = line.substr(0, a);
    const auto key = zv::server::crypto::SessionKey::from_b64(line.substr(a + 1, b - a - 1));
    const auto arg = line.substr(b + 1);
    if (!key) {
      std::cout << "!" << std::endl;
    } else if (op == "seal") {
      std::cout << key->seal(arg) << std::endl;
    } else {
      const auto plain = key->open(arg);
      std::cout << (plain ? *plain : "!") << std::endl;
    }
  }
}
