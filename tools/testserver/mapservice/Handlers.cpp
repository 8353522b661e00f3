/*
 * Registers the four vector-map request kinds by their qt value and builds the plain-text answers
 * the handlers use for refusals; TextAnswer turns ranges off so an error text is never cut.
 */
#include "tools/testserver/mapservice/Handlers.h"

namespace mapservice {

Answer TextAnswer(int status, const std::string& text) {
  Answer a;
  a.status = status;
  a.body = text;
  a.ranges = false;
  a.headers.emplace_back("Content-Type", "text/plain");
  return a;
}

void RegisterVectorHandlers(MapService& service) {
  service.Register("vVer", AnswerVersion);
  service.Register("vFile", AnswerFile);
  service.Register("vUnit", AnswerTiles);
  service.Register("vCity", AnswerCity);
}

}  // namespace mapservice
