/*
 * Finds a URL's scheme and checks it against the configured set. openURL records every URL,
 * including ones it then reports it cannot open.
 */
#include "platform/share/UIApplication.h"

#include <cctype>

UIApplication& UIApplication::sharedApplication() {
  static UIApplication app;
  return app;
}

std::string UIApplication::schemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  // No colon, or a colon in first place, means there is no scheme.
  if (colon == std::string::npos || colon == 0) return std::string();
  std::string s;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // The first character must be a letter, later ones may also be digits, '+', '-' or '.':
    // "itms-apps:x" gives "itms-apps", "1http:x" gives empty.
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::string();
    s += char(std::tolower(c));
  }
  return s;
}

bool UIApplication::canOpenURL(const std::string& url) const {
  const std::string s = schemeOf(url);
  return !s.empty() && schemes_.count(s) > 0;
}

bool UIApplication::openURL(const std::string& url) {
  // Recorded before the check, so the list also holds URLs that answer false.
  opened_.push_back(url);
  return canOpenURL(url);
}

bool UIApplication::deliverOpenURL(const std::string& url, const std::string& sourceApplication) {
  return delegate_ && delegate_->openURL(this, url, sourceApplication);
}
