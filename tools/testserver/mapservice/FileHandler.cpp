// qt=vFile: the configuration and style files of the data folder, by name.
#include <fstream>
#include <iterator>

#include "tools/testserver/mapservice/Handlers.h"

namespace mapservice {

namespace {

const char* FileOf(const std::string& c) {
  static const struct {
    const char* c;
    const char* file;
  } kFiles[] = {{"cityidx", "DVDirectory.cfg"}, {"hotcity", "DVHotcity.cfg"},      {"mstyle", "mapstyle.sty"},
                {"istyle", "trafficstyle.sty"}, {"sstyle", "satellitestyle.sty"}, {"rsc", "ResPack.rs"}};
  for (const auto& f : kFiles)
    if (c == f.c) return f.file;
  return nullptr;
}

}  // namespace

Answer AnswerFile(const MapService& service, const MapRequest& req) {
  const char* name = FileOf(req.Param("c"));
  if (!name) return TextAnswer(400, "unknown file");
  std::ifstream in(service.data().dir + "/" + name, std::ios::binary);
  if (!in) return TextAnswer(404, "no such file");
  Answer a;
  a.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  a.headers.emplace_back("Content-Type", "application/octet-stream");
  return a;
}

}  // namespace mapservice
