#pragma once
// The app's fixed identity: the name users see and the identifiers the
// outside services issued for it. Hosts are settings, never here.

namespace app {

// The name on the window and in shared messages (the executable stays
// "permitmap").
inline constexpr const char* kAppDisplayName = "Velmora";
// The key string the map package is started with (the package does not
// check it).
inline constexpr const char* kMapPackageKey = "vlm-permitmap-2015";
// The messenger service's identifier of the app: two letters, 16 hex digits.
inline constexpr const char* kMessengerAppId = "wx5e8d2c71a09b34f6";
// The app's number in the app store.
inline constexpr const char* kAppStoreId = "1012458733";
// Where feedback mail goes.
inline constexpr const char* kFeedbackAddress = "feedback@velmora.app";

}  // namespace app
