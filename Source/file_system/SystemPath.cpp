/*
 * Cleans, splits and walks backslash-separated path texts of the file tree, and compares names
 * without regard to case. NormalizePath works on a UTF-16 copy in three passes: it filters
 * characters, then tidies separators, caps the length and adds any trailing backslash, then
 * resolves "." and "..". Each pass is gated by the option bits, and the result replaces the
 * caller's text. CSystemPathIterator keeps a pointer into the caller's text, so that text must
 * stay valid while it walks.
 */
#include "file_system/SystemPath.h"

#include <string_view>
#include <vector>

#include "platform/PlatformFiles.h"

bool NameEquals(SStringParamInt a, SStringParamInt b) { return Platform::EqualsNoCase(TextView(a), TextView(b)); }
int NameCompare(SStringParamInt a, SStringParamInt b) { return Platform::CompareNoCase(TextView(a), TextView(b)); }
bool NameStartsWith(SStringParamInt text, SStringParamInt prefix) {
  return Platform::StartsWithNoCase(TextView(text), TextView(prefix));
}

void NormalizePath(CFastStringInt& path, u32 options) {
  const bool separators = options & ENormalizePath_Separators;
  const bool rooted = options & ENormalizePath_Rooted;
  std::u16string out;
  out.reserve(path.GetLength());
  const u32 length = path.GetLength();
  for (u32 i = 0; i < length; ++i) {
    char16_t c = path[i];
    // With Narrow, any unit above 0xFF becomes '_' before the other rules see it.
    if ((options & ENormalizePath_Narrow) && c > 0xFF) c = u'_';
    // Control units are dropped rather than replaced, so the result can be shorter than the input.
    if (c < 32 || c == 127) continue;
    switch (c) {
      case u'/':
        c = u'\\';
        break;
      case u'"':
      case u'*':
      case u'<':
      case u'>':
      case u'|':
        c = u'_';
        break;
      case u'?':
        if (!(options & ENormalizePath_KeepQuestion)) c = u'_';
        break;
      case u':':
        // A colon survives only with Rooted and only at output index 0 or 1, as in "C:"; "D:\a:b"
        // becomes "D:\a_b".
        if (!(rooted && out.size() < 2)) c = u'_';
        break;
      default:
        break;
    }
    out += c;
  }

  // Separators: collapse doubles, handle the start, or make the text a single name.
  std::u16string cleaned;
  cleaned.reserve(out.size());
  size_t i = 0;
  // With separators, a rooted path keeps one leading backslash, or two with Network; every other
  // leading backslash is skipped.
  if (separators) {
    if (rooted && !out.empty() && out[0] == u'\\') {
      cleaned += u'\\';
      if ((options & ENormalizePath_Network) && out.size() > 1 && out[1] == u'\\') cleaned += u'\\';
    }
    while (i < out.size() && out[i] == u'\\') ++i;  // without a root, leading backslashes go
  }
  for (; i < out.size(); ++i) {
    const char16_t c = out[i];
    if (c == u'\\') {
      // In single-name mode every backslash becomes '_', except a final one when TrailingSeparator
      // is set.
      if (!separators) {
        const bool final = i + 1 == out.size();
        cleaned += (final && (options & ENormalizePath_TrailingSeparator)) ? u'\\' : u'_';
        continue;
      }
      // Collapses runs such as "a\\\b" to "a\b".
      if (!cleaned.empty() && cleaned.back() == u'\\') continue;
    }
    cleaned += c;
  }
  // The length cap applies before the trailing backslash is appended.
  if (cleaned.size() > kMaxPathUnits) cleaned.resize(kMaxPathUnits);
  if ((options & ENormalizePath_TrailingSeparator) && !cleaned.empty() && cleaned.back() != u'\\')
    cleaned += u'\\';

  // Components "." go; ".." removes the component before it.
  if (separators) {
    // The root is the leading backslashes, or with Rooted "X:" plus one optional backslash; it is
    // never split into components.
    size_t root = 0;
    while (root < cleaned.size() && cleaned[root] == u'\\') ++root;
    if (root == 0 && rooted && cleaned.size() >= 2 && cleaned[1] == u':') {
      root = 2;
      if (root < cleaned.size() && cleaned[root] == u'\\') ++root;
    }
    std::vector<std::u16string> parts;
    // Counts the ".." entries kept at the front, so a later ".." only pops real names: "a\..\..\b"
    // gives "b", or "..\b" with KeepClimbing.
    size_t climbs = 0;  // leading ".." kept
    size_t pos = root;
    bool trailing = false;
    while (pos < cleaned.size()) {
      size_t end = cleaned.find(u'\\', pos);
      // This records whether the last component read had a backslash after it: "a\b\" rebuilds
      // with one, and "a\b\.." gives "a".
      trailing = end != std::u16string::npos;
      if (!trailing) end = cleaned.size();
      const std::u16string part = cleaned.substr(pos, end - pos);
      if (part == u"..") {
        if (parts.size() > climbs) {
          parts.pop_back();
        } else if (options & ENormalizePath_KeepClimbing) {
          parts.push_back(part);
          ++climbs;
        }
      } else if (part != u"." && !part.empty()) {
        parts.push_back(part);
      }
      pos = end + 1;
    }
    std::u16string rebuilt = cleaned.substr(0, root);
    for (size_t k = 0; k < parts.size(); ++k) {
      rebuilt += parts[k];
      if (k + 1 < parts.size() || trailing) rebuilt += u'\\';
    }
    cleaned.swap(rebuilt);
  }
  path = SStringParamInt(cleaned.data(), u32(cleaned.size()));
}

// Uses the first ':' as the drive end, and the last backslash after it as the folder end. For
// "C:\Media\Cube.Solid.Ksx" this gives "C:", "\Media\", "Cube", ".Solid.Ksx" and the class word
// "Solid".
void SplitPath(SStringParamInt path, SSplitPath& out) {
  const std::u16string_view text = TextView(path);
  size_t start = 0;
  const size_t colon = text.find(u':');
  if (colon != std::u16string_view::npos) {
    out.m_Drive = SStringParamInt(text.data(), u32(colon + 1));
    start = colon + 1;
  } else {
    out.m_Drive.Clear();
  }
  const size_t lastSep = text.find_last_of(u'\\');
  size_t nameStart = start;
  if (lastSep != std::u16string_view::npos && lastSep >= start) {
    out.m_Folder = SStringParamInt(text.data() + start, u32(lastSep + 1 - start));
    nameStart = lastSep + 1;
  } else {
    out.m_Folder.Clear();
  }
  const std::u16string_view name = text.substr(nameStart);
  const size_t dot = name.find(u'.');
  const std::u16string_view base = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
  out.m_BaseName = SStringParamInt(base.data(), u32(base.size()));
  out.m_Extension = SStringParamInt(extension.data(), u32(extension.size()));
  out.m_ClassWord.Clear();
  const size_t lastDot = name.find_last_of(u'.');
  // The class word lies between the last two dots, and only when the last extension is ".ksx" in
  // any case; "Cube.Ksx" has none.
  if (lastDot != std::u16string_view::npos && Platform::EqualsNoCase(name.substr(lastDot), u".ksx")) {
    const std::u16string_view before = name.substr(0, lastDot);
    const size_t prevDot = before.find_last_of(u'.');
    if (prevDot != std::u16string_view::npos) {
      const std::u16string_view word = before.substr(prevDot + 1);
      out.m_ClassWord = SStringParamInt(word.data(), u32(word.size()));
    }
  }
}

CSystemPathIterator::CSystemPathIterator(SStringParamInt path) : m_pText(path.m_pText), m_Length(path.m_Length) {
  // A leading double backslash of a network path is skipped, so the first component is the server
  // name.
  if (m_Length >= 2 && m_pText[0] == u'\\' && m_pText[1] == u'\\') m_Pos = 2;
}

// For "Media\Texture\a.dds" it yields "Media\" and then "Texture\", and then returns false without
// moving, so GetRest gives "a.dds".
bool CSystemPathIterator::NextFolder(SStringParamInt& component) {
  u32 end = m_Pos;
  while (end < m_Length && m_pText[end] != u'\\') ++end;
  if (end >= m_Length) return false;
  component = SStringParamInt(m_pText + m_Pos, end - m_Pos + 1);
  m_Pos = end + 1;
  while (m_Pos < m_Length && m_pText[m_Pos] == u'\\') ++m_Pos;
  return true;
}
