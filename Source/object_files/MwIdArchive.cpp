/*
 * Reads and writes identifiers through a classic archive so that each name's text is stored once
 * per archive and its later occurrences as back references. The per-archive state is made at the
 * first identifier, whose stream position also carries the format version; saving writes version
 * 3, and loading understands versions 1 to 3. NameToId turns read text back into identifier
 * values, DescribeId formats values for the trace, and FreeMwIdState drops the state so that the
 * next identifier starts over with a new version word and an empty name table.
 */
#include "object_files/MwIdArchive.h"

#include <cstdlib>

#include "object_files/ClassicArchive.h"

void CClassicArchive::FreeMwIdState() {
  delete m_pMwIdState;
  m_pMwIdState = nullptr;
}

namespace {

// Names of kind kKindName go through CMwId::FromName; any other kind gets its index from
// FindOrAddName tagged with kKindName2, or kUnassigned when the table is full.
u32 NameToId(u32 kind, const CFastString& text) {
  if (kind == CMwId::kKindName) return CMwId::FromName(text).m_Value;
  const u32 index = FindOrAddName(text);
  return index == CMwId::kTableFull ? CMwId::kUnassigned : (index | CMwId::kKindName2);
}

// Trace text: a name in quotes (empty quotes when it has no text), with " (unique)" for the second
// name kind; otherwise "Unassigned" or the raw decimal value.
void DescribeId(CFastString& out, u32 value) {
  CMwId id(value);
  if (id.IsName()) {
    out.AppendChar('"');
    const char* text = id.GetNameText();
    out.Append(text ? text : "");
    out.AppendChar('"');
    if (id.GetKind() == CMwId::kKindName2) out.Append(" (unique)");
  } else if (id.IsUnassigned()) {
    out.Append("Unassigned");
  } else {
    out.AppendFormat("%u", value);
  }
}

}  // namespace

void CClassicArchive::ReadWriteMwId(CMwId& id) {
  CFastString note;
  // The version word precedes the first identifier only. On save the state's default
  // (kWrittenVersion) is what gets written; on load the file's version is read into it.
  const bool first = m_pMwIdState == nullptr;
  if (first) {
    m_pMwIdState = new SMwIdArchiveState;
    IoNat32(m_pMwIdState->m_Version, true);
    if (m_pTrace) note.AppendFormat("[version %u] ", m_pMwIdState->m_Version);
  }
  SMwIdArchiveState& state = *m_pMwIdState;

  if (IsSaving()) {
    state.m_Version = SMwIdArchiveState::kWrittenVersion;
    u32 value = id.m_Value;
    const char* text = id.IsName() ? id.GetNameText() : nullptr;
    if (id.IsName() && !text) value = CMwId::kUnassigned;  // a name without text cannot be stored
    if (!text) {
      IoNat32(value, true);
    } else {
      // Back references store the list position + 1 with the kind bits, so an index of 0 always
      // means "text follows". Example: the second distinct name gets position 1, and each repeat
      // of it is written as 2 | kind.
      const auto found = state.m_Positions.find(value);
      if (found != state.m_Positions.end()) {
        u32 reference = (found->second + 1) | id.GetKind();
        IoNat32(reference, true);
        if (m_pTrace) note.AppendFormat("back reference %u: ", found->second + 1);
      } else {
        // First occurrence: the kind bits with index 0, then the text; its position is the map's
        // size before insertion, matching the order the reader appends to m_Names.
        u32 kind = id.GetKind();
        IoNat32(kind, true);
        CFastString name(text);
        IoString(name);
        state.m_Positions.emplace(value, u32(state.m_Positions.size()));
      }
    }
  } else {
    // The older formats put a u32 nobody uses before every identifier but the first.
    if ((state.m_Version == 1 || state.m_Version == 2) && !first) {
      u32 dropped = 0;
      IoNat32(dropped, true);
    }
    switch (state.m_Version) {
      case 3: {
        u32 value = 0;
        IoNat32(value, true);
        const u32 kind = value & CMwId::kKindMask;
        if (kind == CMwId::kKindName || kind == CMwId::kKindName2) {
          // Index 0 introduces a new name; any other index is 1-based into the names read so far.
          const u32 index = value & SMwIdArchiveState::kIndexMask;
          if (index) {
            if (index > state.m_Names.GetCount()) throw CClassicArchiveDamaged("identifier back reference beyond the names read");
            value = state.m_Names[index - 1];
            if (m_pTrace) note.AppendFormat("back reference %u: ", index);
          } else {
            CFastString name;
            IoString(name);
            value = NameToId(kind, name);
            // The value is appended even when it is kUnassigned (full table), so later back
            // references keep pointing at the same positions the writer used.
            state.m_Names.Add(value);
          }
        }
        id.m_Value = value;
        break;
      }
      // Version 2 has no back references: every name carries its text.
      case 2: {
        u32 value = 0;
        IoNat32(value, true);
        const u32 kind = value & CMwId::kKindMask;
        if (kind == CMwId::kKindName || kind == CMwId::kKindName2) {
          CFastString name;
          IoString(name);
          value = NameToId(kind, name);
        }
        id.m_Value = value;
        break;
      }
      // Version 1 codes: 0 unassigned, 2 the second name kind, 3 a decimal number held as text,
      // any other nonzero code a plain name; text follows every nonzero code.
      case 1: {
        u32 code = 0;
        IoNat32(code, true);
        CFastString text;
        if (code) IoString(text);
        if (code == 0)
          id.m_Value = CMwId::kUnassigned;
        else if (code == 2)
          id.m_Value = NameToId(CMwId::kKindName2, text);
        else if (code == 3)
          id.m_Value = u32(std::strtoul(text.c_str(), nullptr, 10));
        else
          id.m_Value = NameToId(CMwId::kKindName, text);
        break;
      }
      default:
        throw CClassicArchiveDamaged("unknown identifier format version");
    }
  }
  if (m_pTrace) {
    DescribeId(note, id.m_Value);
    m_pTrace->OnValue("ReadWriteMwId", note);
  }
}
