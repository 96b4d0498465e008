// The saved chunks of solids, trees, visuals and index buffers.
#include <cstring>

#include "object_files/ClassicArchive.h"
#include "object_model/MwChunk.h"
#include "resources/PlugMaterial.h"
#include "resources/PlugNodSlot.h"
#include "resources/PlugSolid.h"
#include "resources/PlugSolidModelFile.h"
#include "resources/PlugTree.h"
#include "resources/PlugVisual.h"

namespace {

// A node read from a reference may not be one whose own data is still being read.
void RefuseBackReference(CMwNod* nod) {
  // Only a Plug node carries m_IsBeingRead, so a node of any other class passes. Throwing stops
  // the whole load.
  if (nod && nod->IsKindOf(CPlug::kClassId) && static_cast<CPlug*>(nod)->m_IsBeingRead)
    throw CClassicArchiveDamaged("reference back to a node being read");
}

// A node reference read for a member that does not keep it.
template <typename T>
T* ReadRef(CClassicArchive& archive) {
  // Starts null. Every caller in this file reads, and the node read is checked before any member
  // takes it.
  T* read = nullptr;
  archive.ReadWriteNodRef(read);
  RefuseBackReference(read);
  return read;
}

// A counted member read from or written to a node reference.
template <typename T>
void ArchiveSlot(CClassicArchive& archive, T*& slot) {
  // On reading, RefuseBackReference checks the node before it reaches the slot; the text names the
  // failure for a node of the wrong class.
  archive.ReadWriteNodRefSlot(slot, "node of the wrong class", &RefuseBackReference);
}

// A byte block whose size comes from counts read in the file.
void ArchiveBlock(CClassicArchive& archive, void* data, u64 size) {
  // A size that does not fit the u32 length is refused rather than cut: 0x40000000 elements of 12
  // bytes would otherwise wrap to a block of 0 bytes.
  if (size > 0xFFFFFFFFull) throw CClassicArchiveDamaged("block larger than a file can hold");
  archive.ReadWriteData(data, u32(size));
}

// An element count, and on reading the array sized to it; each element takes at least minBytes
// of the file.
template <typename Array>
u32 ArchiveCount(CClassicArchive& archive, Array& array, u32 minBytes) {
  // On saving the array's own count is written. On reading, the count goes to CheckCount with
  // minBytes per element before the array is resized, so a huge count from a damaged file is
  // checked before anything is allocated.
  u32 count = array.GetCount();
  archive.ReadWriteNat32(count);
  if (!archive.IsSaving()) {
    archive.CheckCount(count, minBytes);
    array.SetCount(count);
  }
  return count;
}

// An array stored as its count and the bytes of its elements.
template <typename T>
void ArchiveArray(CClassicArchive& archive, CFastArray<T>& array) {
  // Elements are copied as raw bytes, so T's memory layout is its file layout, and its size is the
  // least space each element can take.
  const u32 count = ArchiveCount(archive, array, sizeof(T));
  ArchiveBlock(archive, array.GetData(), u64(count) * sizeof(T));
}

void ArchiveVec3(CClassicArchive& archive, SVec3& v) {
  archive.ReadWriteReal(v.x);
  archive.ReadWriteReal(v.y);
  archive.ReadWriteReal(v.z);
}

// The centre, then the half diagonal: six reals.
void ArchiveBox(CClassicArchive& archive, SBox& box) {
  ArchiveVec3(archive, box.m_Center);
  ArchiveVec3(archive, box.m_HalfDiag);
}

// The 3×3 rotation as nine reals, then the translation: 12 reals, 48 bytes.
void ArchiveIso4(CClassicArchive& archive, SIso4& location) {
  archive.ReadWriteReal(location.m_Rot, 9);
  ArchiveVec3(archive, location.m_Trans);
}

// A node reference nothing keeps: written as null; a node read is left alone rather than
// released, since the file's node table still knows it and may hand it out again.
void ArchiveDroppedNod(CClassicArchive& archive) {
  CMwNod* dropped = nullptr;
  archive.ReadWriteNodRef(dropped);
}

// Bit 9 is the sign of a 10-bit field: 0x1FF gives 511, 0x200 gives -512 and 0x3FF gives -1.
s32 SignExtend10(u32 bits) { return (bits & 0x200u) ? s32(bits | ~0x3FFu) : s32(bits); }

// Each component is clamped to -1..1, scaled by 511, rounded and kept as a 10-bit two's complement
// value. x takes bits 0 to 9, y bits 10 to 19 and z bits 20 to 29; the top two bits stay 0.
u32 PackNormal(const SVec3& n) {
  auto field = [](f32 v) {
    const f32 clamped = std::fmax(-1.f, std::fmin(1.f, v));
    // For -1 the result is -511, whose low 10 bits are 0x201.
    return u32(s32(std::lround(clamped * 511.f))) & 0x3FFu;
  };
  return field(n.x) | (field(n.y) << 10) | (field(n.z) << 20);
}

// Reverses PackNormal: 0x201 gives -511 / 511 = -1. The field value -512, which PackNormal never
// writes, gives a little under -1.
SVec3 UnpackNormal(u32 packed) {
  return {f32(SignExtend10(packed & 0x3FFu)) / 511.f, f32(SignExtend10((packed >> 10) & 0x3FFu)) / 511.f,
          f32(SignExtend10((packed >> 20) & 0x3FFu)) / 511.f};
}

// Packed colours are 0xAARRGGBB words.
u32 PackColor(const SColor4& c) {
  // Each channel is clamped to 0..1 and rounded, so 0.5 gives lround(127.5) = 128.
  auto byte = [](f32 v) { return u32(std::lround(std::fmax(0.f, std::fmin(1.f, v)) * 255.f)); };
  return (byte(c.a) << 24) | (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Returns r, g, b and a in 0..1, each byte divided by 255.
SColor4 UnpackColor(u32 packed) {
  return {f32((packed >> 16) & 0xFF) / 255.f, f32((packed >> 8) & 0xFF) / 255.f, f32(packed & 0xFF) / 255.f,
          f32(packed >> 24) / 255.f};
}

// Unpacked tangents are raw SVec3 arrays. Packed ones are one PackNormal word each, hence the
// minimum of 4 bytes per element.
void ArchiveTangents(CClassicArchive& archive, CFastArray<SVec3>& tangents, bool packed) {
  if (!packed) {
    ArchiveArray(archive, tangents);
    return;
  }
  ArchiveCount(archive, tangents, 4);
  for (SVec3& t : tangents) {
    u32 word = archive.IsSaving() ? PackNormal(t) : 0;
    archive.ReadWriteNat32(word);
    if (!archive.IsSaving()) t = UnpackNormal(word);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Solid

// Older layouts of this class are not known: such files stop being read there.
MW_CHUNKS_BEGIN(CPlugSolid)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveValueChunk),
  MW_CHUNK_UNREADABLE(0x001), MW_CHUNK_UNREADABLE(0x002), MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK_UNREADABLE(0x004), MW_CHUNK_UNREADABLE(0x005), MW_CHUNK_UNREADABLE(0x006),
  MW_CHUNK_UNREADABLE(0x007), MW_CHUNK_UNREADABLE(0x008), MW_CHUNK_UNREADABLE(0x009),
  MW_CHUNK_UNREADABLE(0x00A), MW_CHUNK_UNREADABLE(0x00B), MW_CHUNK_UNREADABLE(0x00C),
  MW_CHUNK_UNREADABLE(0x00D),
  MW_CHUNK(0x00E, kMwChunkSaved, ArchiveBodyChunk),
  MW_CHUNK_UNREADABLE(0x00F),
  MW_CHUNK(0x010, kMwChunkSaved, ArchiveDroppedChunk),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveTreeChunk),
  MW_CHUNK(0x012, kMwChunkSaved, ArchivePreLightChunk),
MW_CHUNKS_END;

void CPlugSolid::ArchiveValueChunk(CClassicArchive& archive) { archive.ReadWriteNat32(m_Value); }

// Chunk 0x00E: the mass, the body box, the matrix, the two frictions and the step distance, in
// this order.
void CPlugSolid::ArchiveBodyChunk(CClassicArchive& archive) {
  archive.ReadWriteReal(m_Mass);
  ArchiveVec3(archive, m_BodyBox);
  // On reading, RecomputeBodyMatrix runs after the mass and box are read and before the nine
  // stored reals are read into m_BodyMatrix.
  if (!archive.IsSaving()) RecomputeBodyMatrix();
  archive.ReadWriteReal(m_BodyMatrix, 9);
  archive.ReadWriteReal(m_LinearFluidFriction);
  archive.ReadWriteReal(m_AngularFluidFriction);
  archive.ReadWriteReal(m_MaxDistPerStep);
}

// Chunk 0x010 holds one reference that nothing keeps.
void CPlugSolid::ArchiveDroppedChunk(CClassicArchive& archive) { ArchiveDroppedNod(archive); }

// Chunk 0x011: a use-model switch and a has-model switch, then either the model (from its own file
// or as a node reference) or the tree slot.
void CPlugSolid::ArchiveTreeChunk(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  {
      // On reading, these starting values are replaced by the file's values.
      u32 useModel = UseModel() ? 1 : 0;
      archive.ReadWriteBool(useModel);
      u32 hasModel = m_pModel ? 1 : 0;
      archive.ReadWriteBool(hasModel);
      if (hasModel) {
        // Saving writes the model by its file when it has one; on reading, the switch from the
        // file decides.
        u32 ownFile = saving && m_pModel->GetFid() ? 1 : 0;
        archive.ReadWriteBool(ownFile);
        CPlugSolid* model = saving ? m_pModel : nullptr;
        // Holds the model loaded from its file until SetModel has taken it, at the end of this
        // block.
        CMwNodRef<CPlugSolid> loaded;
        if (ownFile) {
          CSystemFid* fid = saving ? m_pModel->GetFid() : nullptr;
          archive.ReadWriteFidRef(fid);
          if (!saving) {
            loaded = LoadPlugSolidModel(fid);
            // A solid without the model it is made from cannot be used: the load fails.
            if (!loaded) throw CClassicArchiveDamaged("the model file of a solid is missing or damaged");
            model = loaded.Get();
            // A model file that leads back to a node still being read is refused, like any other
            // reference.
            RefuseBackReference(model);
          }
        } else if (saving) {
          archive.ReadWriteNodRef(model);
        } else {
          model = ReadRef<CPlugSolid>(archive);
        }
        if (!saving) {
          m_Flags |= kUseModel;  // the model is instanced first; the value read applies last
          SetModel(model);
        }
      } else {
        // Without a model, the tree is read or written in the model's place.
        ArchiveSlot(archive, m_pTree);
      }
      // The switch read from the file is applied last, after SetModel.
      if (!saving) SetUseModel(useModel != 0);
  }
}

// Chunk 0x012: the count is one byte, so on saving only its low 8 bits are written.
void CPlugSolid::ArchivePreLightChunk(CClassicArchive& archive) {
  u8 count = u8(GetPreLightGenTileCountU());
  archive.ReadWriteNat8(count);
  if (!archive.IsSaving()) SetPreLightGenTileCountU(count);
}

// ---------------------------------------------------------------------------------------------
// Trees

namespace {

// Returns null for a null node or for a node of another class.
CPlugTreeGenerator* AsTreeGenerator(CMwNod* nod) {
  return nod && nod->IsKindOf(CPlugTreeGenerator::kClassId) ? static_cast<CPlugTreeGenerator*>(nod) : nullptr;
}

}  // namespace

// Chunk 0x006. Reading takes a format word and a count, drops the old children, then adds each
// non-null reference. Saving writes the children chosen below as one reference buffer.
void CPlugTree::ArchiveChildsChunk(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  if (!saving) {
    u32 format = 10, count = 0;
    archive.ReadWriteNat32(format);
    archive.ReadWriteNat32(count);
    // Each child reference takes at least 4 bytes.
    archive.CheckCount(count, 4);
    // The old children are cleared before the new ones are added.
    MwClearSlots(m_Childs);
    m_Childs.SetCapacity(count);
    for (u32 i = 0; i < count; ++i) {
      CPlugTree* child = ReadRef<CPlugTree>(archive);
      if (!child) continue;  // null entries are dropped
      AddChild(child);
    }
    return;
  }
  // Trees a generator or a model produces again on loading are left out.
  CPlugTreeGenerator* generator = AsTreeGenerator(m_pGenerator);
  // A release archive ("R") writes no generator that is not kept for release (0x0904F016), so
  // its trees must be written then.
  const bool onlyKept = HasModel() || (generator && !generator->IsSaveGenerated() &&
                                       !(archive.GetChunkSetR() && !generator->IsToKeepInSaveAsRelease()));
  CFastBuffer<CPlugTree*> written;
  for (CPlugTree* child : m_Childs)
    if (child && (!onlyKept || child->IsRooted() || !child->m_pGenerator)) written.Add(child);
  archive.ReadWriteNodRefBuffer(written);
}

// Chunk 0x00D: the id, the model slot, then the model id only when a model is present. On reading,
// that is known from the slot just read.
void CPlugTree::ArchiveModelChunk(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_Id);
  ArchiveSlot(archive, m_pModel);
  if (m_pModel) archive.ReadWriteMwId(m_ModelId);
}

void CPlugTree::ArchiveFuncTreeChunk(CClassicArchive& archive) {
  ArchiveSlot(archive, m_pFuncTree);
}

// Chunk 0x016. On reading, the visual slot comes first, then one look reference. A material clears
// the shader, a shader clears the material, and null or a node of any other class leaves both
// null. The surface and generator slots follow.
void CPlugTree::ArchiveVisualChunk(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  if (!saving) {
    ArchiveSlot(archive, m_pVisual);
    CMwNod* look = ReadRef<CMwNod>(archive);
    if (look && look->IsKindOf(CPlugMaterial::kClassId)) {
      SetMaterial(static_cast<CPlugMaterial*>(look));
      SetShader(nullptr);
    } else {
      SetShader(look && look->IsKindOf(CPlugShader::kClassId) ? static_cast<CPlugShader*>(look) : nullptr);
      SetMaterial(nullptr);
    }
    ArchiveSlot(archive, m_pSurface);
    ArchiveSlot(archive, m_pGenerator);
    return;
  }
  CPlugTreeGenerator* generator = AsTreeGenerator(m_pGenerator);
  CMwNod* writtenGenerator = m_pGenerator;
  // An R archive drops a generator that is not kept for release.
  if (archive.GetChunkSetR() && generator && !generator->IsToKeepInSaveAsRelease()) writtenGenerator = nullptr;
  CPlugTreeGenerator* writtenAsGenerator = AsTreeGenerator(writtenGenerator);
  // A visual that a written generator will rebuild is written as null, unless that generator is
  // save-generated.
  CPlugVisual* visual = writtenAsGenerator && !writtenAsGenerator->IsSaveGenerated() ? nullptr : m_pVisual;
  archive.ReadWriteNodRef(visual);
  // Only one look reference is written, the material if there is one and otherwise the shader,
  // matching the single reference read.
  if (m_pMaterial) {
    CPlugMaterial* material = m_pMaterial;
    archive.ReadWriteNodRef(material);
  } else {
    CPlugShader* shader = m_pShader;
    archive.ReadWriteNodRef(shader);
  }
  CPlugSurface* surface = m_pSurface;
  archive.ReadWriteNodRef(surface);
  archive.ReadWriteNodRef(writtenGenerator);
}

// Chunk 0x017 is read only, and its reference is dropped.
void CPlugTree::ArchiveDroppedChunk(CClassicArchive& archive) {
  ArchiveDroppedNod(archive);
}

// Chunk 0x01A: the flag word, then the location only when kUseLocation is set in that word.
void CPlugTree::ArchiveLocationChunk(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  if (saving) {
    // No chunk holds the box: a reader must recompute it, whatever this tree knows of it.
    u32 flags = m_Flags | kBBoxToCompute;
    archive.ReadWriteData(&flags, 4);
  } else {
    // The flags are taken from the file whole, so the kUseLocation tested below is the file's.
    archive.ReadWriteData(&m_Flags, 4);
  }
  if (m_Flags & kUseLocation) ArchiveIso4(archive, m_Location);
  if (!saving) {
    // Every tree read tests its box for visibility; a tree read from an R archive is also marked
    // rooted.
    m_Flags |= kTestBBoxVisibility;
    if (archive.GetChunkSetR()) m_Flags |= kIsRooted;
  }
}

// A tree with a model has its visual chunk read but not saved.
u32 CPlugTree::VisualChunkFlags() const { return HasModel() ? kMwChunkReadOnly : kMwChunkSaved; }

MW_CHUNKS_BEGIN(CPlugTree)
  MW_CHUNK_UNREADABLE(0x000), MW_CHUNK_UNREADABLE(0x001), MW_CHUNK_UNREADABLE(0x002),
  MW_CHUNK_UNREADABLE(0x003), MW_CHUNK_UNREADABLE(0x004), MW_CHUNK_UNREADABLE(0x005),
  MW_CHUNK(0x006, kMwChunkSaved, ArchiveChildsChunk),
  MW_CHUNK_UNREADABLE(0x007), MW_CHUNK_UNREADABLE(0x008), MW_CHUNK_UNREADABLE(0x009),
  MW_CHUNK_UNREADABLE(0x00A), MW_CHUNK_UNREADABLE(0x00B), MW_CHUNK_UNREADABLE(0x00C),
  MW_CHUNK(0x00D, kMwChunkSaved, ArchiveModelChunk),
  MW_CHUNK_UNREADABLE(0x00E), MW_CHUNK_UNREADABLE(0x00F), MW_CHUNK_UNREADABLE(0x010),
  MW_CHUNK(0x011, kMwChunkSaved, ArchiveFuncTreeChunk),
  MW_CHUNK_UNREADABLE(0x012), MW_CHUNK_UNREADABLE(0x013), MW_CHUNK_UNREADABLE(0x014),
  MW_CHUNK_UNREADABLE(0x015),
  MW_CHUNK_IF(0x016, ArchiveVisualChunk, VisualChunkFlags),
  MW_CHUNK(0x017, kMwChunkReadOnly, ArchiveDroppedChunk),
  MW_CHUNK_UNREADABLE(0x018), MW_CHUNK_UNREADABLE(0x019),
  MW_CHUNK(0x01A, kMwChunkSaved, ArchiveLocationChunk),
MW_CHUNKS_END;

// Levels of detail and lights in a tree: no file layout is known for either, and imported
// solids hold neither. Their own chunk is refused, and so is a node of either class read
// without it.
MW_CHUNKS_BEGIN(CPlugTreeVisualMip)
  MW_CHUNK_UNREADABLE(0x000),
MW_CHUNKS_END;

MW_CHUNKS_BEGIN(CPlugTreeLight)
  MW_CHUNK_UNREADABLE(0x000),
MW_CHUNKS_END;

// Thrown when the node's load ends, so a node of this class fails the load even when none of its
// chunks is in the file.
void CPlugTreeVisualMip::OnArchiveLoaded() {
  throw CClassicArchiveDamaged("a CPlugTreeVisualMip node, whose file layout is not known");
}
void CPlugTreeLight::OnArchiveLoaded() {
  throw CClassicArchiveDamaged("a CPlugTreeLight node, whose file layout is not known");
}

// ---------------------------------------------------------------------------------------------
// Index buffer

MW_CHUNKS_BEGIN(CPlugIndexBuffer)
  MW_CHUNK(0x000, kMwChunkSaved, ArchiveIndicesChunk),
MW_CHUNKS_END;

// Chunk 0x000: the flag word as 4 raw bytes, then the indices as a count followed by raw elements.
void CPlugIndexBuffer::ArchiveIndicesChunk(CClassicArchive& archive) {
  archive.ReadWriteData(&m_Flags, 4);
  ArchiveArray(archive, m_Indices);
}

// ---------------------------------------------------------------------------------------------
// Visuals

u32 CPlugVisual::GetCompactFlags() const {
  // Packs the saved switches into the file's word. The influence bits are copied unshifted, and
  // bits 3 to 9 hold the seven other switches in this order.
  u32 compact = m_Flags & kInfluenceMask;
  if (m_Flags & kIsGeometryStatic) compact |= 1u << 3;
  if (m_Flags & kIsIndexationStatic) compact |= 1u << 4;
  if (m_Flags & kUseVertexNormal) compact |= 1u << 5;
  if (m_Flags & kUseVertexColor) compact |= 1u << 6;
  if (m_Flags & kPackedNormals) compact |= 1u << 7;
  if (m_Flags & kPackedColors) compact |= 1u << 8;
  if (m_Flags & kOptionalNormalsColors) compact |= 1u << 9;
  return compact;
}

// Bits of m_Flags outside kSavedBits are kept. Bits of compact outside the influence mask and bits
// 3 to 9 are ignored.
void CPlugVisual::SetCompactFlags(u32 compact) {
  constexpr u32 kSavedBits = kInfluenceMask | kIsGeometryStatic | kIsIndexationStatic | kUseVertexNormal |
                             kUseVertexColor | kPackedNormals | kPackedColors | kOptionalNormalsColors;
  u32 flags = (m_Flags & ~kSavedBits) | (compact & kInfluenceMask);
  if (compact & (1u << 3)) flags |= kIsGeometryStatic;
  if (compact & (1u << 4)) flags |= kIsIndexationStatic;
  if (compact & (1u << 5)) flags |= kUseVertexNormal;
  if (compact & (1u << 6)) flags |= kUseVertexColor;
  if (compact & (1u << 7)) flags |= kPackedNormals;
  if (compact & (1u << 8)) flags |= kPackedColors;
  if (compact & (1u << 9)) flags |= kOptionalNormalsColors;
  m_Flags = flags;
}

// Chunk 0x00D sets the vertex count that the vertex chunk and the index-buffer chunk of derived
// classes size and check against.
MW_CHUNKS_BEGIN(CPlugVisual)
  MW_CHUNK_UNREADABLE(0x000),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveIdChunk),
  MW_CHUNK_UNREADABLE(0x002), MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK(0x004, kMwChunkSaved, ArchiveFuncVisualChunk),
  MW_CHUNK(0x005, kMwChunkSaved, ArchiveSubVisualsChunk),
  MW_CHUNK_UNREADABLE(0x006), MW_CHUNK_UNREADABLE(0x007), MW_CHUNK_UNREADABLE(0x008),
  MW_CHUNK(0x009, kMwChunkSaved, ArchiveZeroChunk),
  MW_CHUNK_UNREADABLE(0x00A),
  MW_CHUNK(0x00B, kMwChunkSaved, ArchiveBoneBoxesChunk),
  MW_CHUNK_UNREADABLE(0x00C),
  MW_CHUNK(0x00D, kMwChunkSaved, ArchiveGeometry),
MW_CHUNKS_END;

void CPlugVisual::ArchiveIdChunk(CClassicArchive& archive) {
  archive.ReadWriteMwId(m_Id);
}

void CPlugVisual::ArchiveFuncVisualChunk(CClassicArchive& archive) {
  ArchiveSlot(archive, m_pFuncVisual);
}

void CPlugVisual::ArchiveSubVisualsChunk(CClassicArchive& archive) {
  // Each sub-visual is 12 raw bytes.
  static_assert(sizeof(SPlugSubVisual) == 12);
  ArchiveArray(archive, m_SubVisuals);
}

// Writes 0; a value read is discarded.
void CPlugVisual::ArchiveZeroChunk(CClassicArchive& archive) {
  f32 zero = 0.f;
  archive.ReadWriteReal(zero);
}

// Each bone box takes 32 bytes: two 32-bit values and a box of six reals.
void CPlugVisual::ArchiveBoneBoxesChunk(CClassicArchive& archive) {
  ArchiveCount(archive, m_BoneBoxes, 32);
  for (SPlugBoneBox& entry : m_BoneBoxes) {
    archive.ReadWriteNat32(entry.m_Value1);
    archive.ReadWriteNat32(entry.m_Value2);
    ArchiveBox(archive, entry.m_Box);
  }
}

void CPlugVisual::ArchiveGeometry(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  // The compact flags come first because they set the influence count and the packing that later
  // parts of this chunk and the vertex chunk follow.
  u32 compact = GetCompactFlags();
  archive.ReadWriteData(&compact, 4);
  if (!saving) SetCompactFlags(compact);

  u32 setCount = m_TexCoordSets.GetCount();
  archive.ReadWriteNat32(setCount);
  u32 vertexCount = m_VertexCount;
  archive.ReadWriteNat32(vertexCount);
  if (!saving) {
    // Each texture-coordinate set takes at least its 4-byte format word.
    archive.CheckCount(setCount, 4);
    // Every vertex takes at least its position in the vertex chunk that follows.
    archive.CheckCount(vertexCount, IsKindOf(CPlugVisual3D::kClassId) ? 12 : 1);
    m_TexCoordSets.SetCount(setCount);
    SetVertexCount(vertexCount);
  }

  u32 streamCount = m_VertexStreams.GetCount();
  archive.ReadWriteNat32(streamCount);
  if (saving) {
    // Saving writes every slot, null ones included, to match streamCount.
    for (CMwNod* stream : m_VertexStreams) archive.ReadWriteNodRef(stream);
  } else {
    archive.CheckCount(streamCount, 4);
    // On reading, the old streams are cleared, null references are dropped and each kept stream
    // gets its own reference.
    MwClearSlots(m_VertexStreams);
    for (u32 i = 0; i < streamCount; ++i) {
      CMwNod* stream = ReadRef<CMwNod>(archive);
      if (!stream) continue;
      stream->AddRef();
      m_VertexStreams.Add(stream);
    }
  }

  for (SPlugTexCoordSet& set : m_TexCoordSets) {
    archive.ReadWriteNat32(set.m_Format);
    // Only formats 0 to 2 have a component count; a larger format stops the load, and stops saving
    // too.
    if (set.m_Format > 2) throw CClassicArchiveDamaged("texture-coordinate format beyond 2");
    const u32 components = SPlugTexCoordSet::ComponentsOf(set.m_Format);
    if (!saving) {
      // Each vertex takes 4 bytes per component of this set.
      archive.CheckCount(vertexCount, 4 * components);
      set.m_Values.SetCount(vertexCount * components);
    }
    ArchiveBlock(archive, set.m_Values.GetData(), u64(vertexCount) * components * 4);
  }

  const u32 influences = GetInfluenceCount();
  if (influences) {
    // Skin data is present only when the compact flags give influences: two switches, the
    // per-vertex skin bytes, then the bones.
    archive.ReadWriteBool(m_SkinFlags, 2);
    const u32 bytes = SkinBytesPerVertex(influences);
    if (!saving) m_SkinData.SetCount(vertexCount * bytes);
    ArchiveBlock(archive, m_SkinData.GetData(), u64(vertexCount) * bytes);
    u32 boneCount = m_BoneIds.GetCount();
    archive.ReadWriteNat32(boneCount);
    if (!saving) {
      // Each bone takes at least the 48 bytes of its matrix.
      archive.CheckCount(boneCount, 48);
      m_VisualToBones.SetCount(boneCount);
      m_BoneIds.SetCount(boneCount);
      m_BoneIdBoxes.SetCount(boneCount);
    } else if (m_VisualToBones.GetCount() != boneCount || m_BoneIdBoxes.GetCount() != boneCount) {
      m_VisualToBones.SetCount(boneCount);
      m_BoneIdBoxes.SetCount(boneCount);
    }
    static_assert(sizeof(SIso4) == 48);
    // The matrices are one raw block of 48-byte SIso4 values, followed by each bone's id and box.
    ArchiveBlock(archive, m_VisualToBones.GetData(), u64(boneCount) * 48);
    for (u32 i = 0; i < boneCount; ++i) {
      archive.ReadWriteMwId(m_BoneIds[i]);
      ArchiveBox(archive, m_BoneIdBoxes[i]);
    }
  }
  // The visual's bounding box ends the chunk.
  ArchiveBox(archive, m_BoundingBox);
}

MW_CHUNKS_BEGIN(CPlugVisual3D)
  MW_CHUNK_UNREADABLE(0x000), MW_CHUNK_UNREADABLE(0x001),
  MW_CHUNK(0x002, kMwChunkSaved, ArchiveBlendShapesChunk),
  MW_CHUNK_UNREADABLE(0x003),
  MW_CHUNK(0x004, kMwChunkSaved, ArchiveVertices),
MW_CHUNKS_END;

void CPlugVisual3D::ArchiveBlendShapesChunk(CClassicArchive& archive) {
  ArchiveSlot(archive, m_pBlendShapes);
}

void CPlugVisual3D::ArchiveVertices(CClassicArchive& archive) {
  const bool saving = archive.IsSaving();
  // Chunk 0x004: the vertices, sized to the count that ArchiveGeometry set, then the U and V
  // tangents.
  if (!saving && m_Vertices.GetCount() != m_VertexCount) m_Vertices.SetCount(m_VertexCount);
  const bool normals = StoresNormals(), colors = StoresColors();
  const bool packedNormals = (m_Flags & kPackedNormals) != 0, packedColors = (m_Flags & kPackedColors) != 0;
  // With full-precision normals and colours, each vertex is its raw SPlugVertex bytes. Otherwise
  // fields are written one by one and absent parts are left out.
  if (normals && colors && !packedNormals && !packedColors) {
    ArchiveBlock(archive, m_Vertices.GetData(), u64(m_Vertices.GetCount()) * sizeof(SPlugVertex));
  } else {
    for (SPlugVertex& v : m_Vertices) {
      ArchiveVec3(archive, v.m_Pos);
      if (normals && packedNormals) {
        u32 word = saving ? PackNormal(v.m_Normal) : 0;
        archive.ReadWriteNat32(word);
        if (!saving) v.m_Normal = UnpackNormal(word);
      } else if (normals) {
        ArchiveVec3(archive, v.m_Normal);
      } else if (!saving) {
        // An absent normal reads as (0, 1, 0).
        v.m_Normal = {0, 1, 0};
      }
      if (colors && packedColors) {
        u32 word = saving ? PackColor(v.m_Color) : 0;
        archive.ReadWriteNat32(word);
        if (!saving) v.m_Color = UnpackColor(word);
      } else if (colors) {
        // Four reals are read or written starting at r, so r, g, b and a must lie in that order in
        // SColor4.
        archive.ReadWriteReal(&v.m_Color.r, 4);
      } else if (!saving) {
        // An absent colour reads as opaque white.
        v.m_Color = SColor4{1, 1, 1, 1};
      }
    }
  }
  // Tangents are packed exactly when normals are.
  ArchiveTangents(archive, m_TangentsU, packedNormals);
  ArchiveTangents(archive, m_TangentsV, packedNormals);
}

MW_CHUNKS_BEGIN(CPlugVisualIndexed)
  MW_CHUNK_UNREADABLE(0x000),
  MW_CHUNK(0x001, kMwChunkSaved, ArchiveIndexBufferChunk),
MW_CHUNKS_END;

void CPlugVisualIndexed::ArchiveIndexBufferChunk(CClassicArchive& archive) {
  // Chunk 0x001: a switch, then the index buffer's own chunks inline rather than as a reference.
  u32 has = m_pIndexBuffer ? 1 : 0;
  archive.ReadWriteBool(has);
  if (archive.IsSaving()) {
    if (has) m_pIndexBuffer->Archive(archive);
    return;
  }
  if (!has) {
    SetIndexBuffer(nullptr);
    return;
  }
  if (!m_pIndexBuffer) {
    // A new buffer is made when there is none; the local reference ends once SetIndexBuffer has
    // taken it.
    CMwNodRef<CPlugIndexBuffer> buffer = MwNew<CPlugIndexBuffer>();
    SetIndexBuffer(buffer.Get());
  }
  // An existing buffer is read into in place.
  m_pIndexBuffer->Archive(archive);
  // Indices address the vertices read before them; one beyond would be read out of bounds later.
  for (u16 index : m_pIndexBuffer->m_Indices)
    if (index >= m_VertexCount) throw CClassicArchiveDamaged("index beyond the vertices");
}

// Its own chunk belongs to older files whose layout is not read.
MW_CHUNKS_BEGIN(CPlugVisualIndexedTriangles)
  MW_CHUNK_UNREADABLE(0x000),
MW_CHUNKS_END;
