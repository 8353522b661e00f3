// style_compiler SOURCE.json OUT.sty
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "tools/style/StyleCompiler.h"

int main(int argc, char** argv) {
  // Wrong usage exits with 2, which keeps it apart from exit code 1 for a failed compile.
  if (argc != 3) {
    std::cerr << "usage: style_compiler SOURCE.json OUT.sty\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error("cannot read the source");
    // Comments are allowed in the source. Parse errors and CompileStyle's errors both reach the
    // catch and are printed after the source path.
    const auto source = nlohmann::json::parse(in, nullptr, true, /*ignore_comments=*/true);
    const auto bytes = style_tools::CompileStyle(source);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
