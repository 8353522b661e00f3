#pragma once
// Start-up of the base library and its error-report hook.
#include "engine/vi/vos/VString.h"

namespace _zerva_vi {

// Reference-counted start of the base library: the first call builds the
// code-page tables, the message system and the wake-up gates, in that order;
// a failing step ends the start silently. Later calls only count. There is
// no shutdown.
void VosGlobalInit();
// The number of VosGlobalInit calls so far.
int VosGlobalInitCount();

class CVErrorInfo {
 public:
  using ReportSink = void (*)(const CVString& message, const char* category, const char* sourceFile,
                              int line);

  static CVErrorInfo* GetInstance();
  // Where the library reports misuse. Reports are discarded unless a sink
  // is installed (tests and debugging).
  static void ReportError(const CVString& message, const char* category, const char* sourceFile, int line);
  // null discards reports again.
  static void SetReportSink(ReportSink sink);

  CVString m_strA;
  CVString m_strB;
  CVString m_strC;
};

}  // namespace _zerva_vi
