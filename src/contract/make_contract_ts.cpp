// Writes the page's copy of the contract (typescript.hpp) to the file given; run by the
// build before the page is built. Usage: make_contract_ts <out.ts>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "src/contract/typescript.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_contract_ts <out.ts>\n";
    return 2;
  }
  // Written beside the target and renamed, so the page's build never reads half a file.
  std::string target = argv[1];
  std::string tmp = target + ".partial";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  out << lu::contract::typescript();
  out.close();
  if (!out || std::rename(tmp.c_str(), target.c_str()) != 0) {
    std::cerr << "make_contract_ts: cannot write " << target << "\n";
    return 1;
  }
  return 0;
}
