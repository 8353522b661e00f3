// respack_writer LIST.json OUT.rs DIR...
// LIST: {"version": v, "kind": k, "ua": 0, "members": [{"name": .., "file": ..}, ..]};
// each file is looked up in the given folders in turn.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/style/PackWriter.h"

namespace {

// Tries each folder in the order given, and the first one where the file opens wins, so an earlier
// folder shadows a later one with the same name. If no folder holds it, this throws, and main
// reports the error and exits with 1.
std::vector<uint8_t> ReadFile(const std::vector<std::string>& dirs, const std::string& file) {
  for (const std::string& d : dirs) {
    std::ifstream in(std::filesystem::path(d) / file, std::ios::binary);
    if (in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  throw std::runtime_error("member file not found: " + file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: respack_writer LIST.json OUT.rs DIR...\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error("cannot read the list");
    // Comments are allowed in the list. A parse error, a missing "members", "version" or "kind",
    // or a wrong value type all throw and end in the catch below.
    const auto list = nlohmann::json::parse(in, nullptr, true, /*ignore_comments=*/true);
    // Every argument from the third on is a search folder, kept in command-line order.
    const std::vector<std::string> dirs(argv + 3, argv + argc);
    std::vector<style_tools::PackMember> members;
    for (const auto& m : list.at("members"))
      members.push_back({m.at("name").get<std::string>(), ReadFile(dirs, m.at("file").get<std::string>())});
    const auto bytes = style_tools::WritePack(list.at("version").get<uint32_t>(), list.at("kind").get<uint32_t>(),
                                              list.value("ua", 0u), members);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // A failed open and a failed write both show in the stream state, so one check after the write
    // covers both.
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
