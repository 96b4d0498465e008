#pragma once
// The one failure that crosses the boundaries between subsystems: the line the user is shown and,
// apart from it, the detail that goes to the log. Operations return false or null and fill it;
// the import driver shows the message of the first failure and logs its detail.
#include "object_model/FastString.h"
#include "object_model/FormatParams.h"

struct SMwFailure {
  CFastStringInt m_Message;  // one line, already formatted and translated
  CFastString m_Detail;      // where and why, for the log; may be empty

  bool IsSet() const { return !m_Message.IsEmpty(); }
  void Clear() {
    m_Message.Clear();
    m_Detail.Clear();
  }
  // The general message followed by its reason in parentheses: "failed to import 3ds file
  // (Solid.3ds: more than 1024 nested nodes)". Without a reason the message stands alone. A long
  // reason is shortened as a message's values are.
  void SetWithReason(SStringParamInt message, SStringParamInt reason) {
    m_Message = message;
    if (reason.m_Length == 0) return;
    CFastStringInt shortened;
    m_Message.Append(u" (");
    m_Message.Append(ShortenForMessage(reason, shortened, 4 * kMessageValueMaxUnits));
    m_Message.Append(u")");
  }
};
