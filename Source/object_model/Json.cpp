/*
 * Writes text as a JSON string literal: the quote, the backslash and control bytes are escaped,
 * and text that fails the UTF-8 check is re-encoded byte by byte as two-byte UTF-8.
 */
#include "object_model/Json.h"

#include <cstdio>

#include "object_model/StringConvert.h"

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  const bool utf8 = IsValidUtf8(SStringParam(text.data(), u32(text.size())));
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only when the whole text failed the check. A byte 0xE9 becomes 0xC0|(0xE9>>6)=0xC3 followed
    // by 0x80|(0xE9&0x3F)=0xA9.
    if (!utf8 && u >= 0x80) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendJsonString(out, text);
  return out;
}
