// The creators of the five engines, registered by name for the control.
#include "engine/map/search/CommonToolSearch.h"
#include "engine/map/search/DetailSearch.h"
#include "engine/map/search/PoiSearch.h"
#include "engine/map/search/RoutePlanSearch.h"
#include "engine/map/search/SearchInterfaces.h"
#include "engine/map/search/SuggestionSearch.h"

namespace _zerva_framework {

// Binds each of the five component-name constants to its engine's static CreateComponent in
// CVComponentRegistry, so creating a component by one of these names yields that engine.
void RegisterSearchEngines() {
  using _zerva_vi::CVComponentRegistry;
  CVComponentRegistry::Register(CVString(kPoiSearchComponent), &CPoISearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kRoutePlanSearchComponent), &CRoutePlanSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kDetailSearchComponent), &CDetailSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kSuggestionSearchComponent), &CSuggestionSearch::CreateComponent);
  CVComponentRegistry::Register(CVString(kCommonToolSearchComponent), &CCommonToolSearch::CreateComponent);
}

}  // namespace _zerva_framework
